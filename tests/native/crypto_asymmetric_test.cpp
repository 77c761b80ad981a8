// RSA as the policies use it, over one key made by BearSSL's generator from
// a fixed seed: OAEP blocks both ways and refused under the wrong key,
// PKCS#1 v1.5 and PSS signatures made, verified and refused when anything
// changed, and the private key through its PKCS#8 form. Python's
// cryptography checks the same operations from the other side
// (tests/crypto/check_crypto.py).
#include <gtest/gtest.h>

#include "crypto_test_random.h"
#include "security_asymmetric.h"

namespace ostrel::bridge::crypto {
namespace {
using testing::Counting;
using testing::FixedRandom;
using Bytes = std::vector<std::uint8_t>;

class RsaTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (unsigned seed : {1u, 2u}) {
      FixedRandom random(seed);
      SeededGenerator generator;
      ASSERT_TRUE(generator.Seed(random));
      ASSERT_TRUE(GenerateRsaKey(generator, kApplicationKeyBits, seed == 1 ? key_ : otherKey_));
    }
  }
  SeededGenerator Generator() {
    FixedRandom random(99);
    SeededGenerator generator;
    generator.Seed(random);
    return generator;
  }
  static RsaPrivateKey key_;
  static RsaPrivateKey otherKey_;
};
RsaPrivateKey RsaTest::key_;
RsaPrivateKey RsaTest::otherKey_;

TEST_F(RsaTest, GeneratedKeyHasTheSizeAndExponentAsked) {
  EXPECT_EQ(key_.ModulusBits, 2048u);
  EXPECT_EQ(key_.Public.Bits(), 2048u);
  EXPECT_EQ(key_.Public.Exponent, (Bytes{0x01, 0x00, 0x01}));
  EXPECT_NE(key_.Public.Modulus, otherKey_.Public.Modulus);
  SeededGenerator generator = Generator();
  RsaPrivateKey tooLarge;
  EXPECT_FALSE(GenerateRsaKey(generator, 8192, tooLarge));
}

TEST_F(RsaTest, OaepBlocksRoundTripForEveryLengthAndHash) {
  for (OaepHash hash : {OaepHash::Sha1, OaepHash::Sha256}) {
    const std::size_t block = OaepPlainBlockBytes(key_.Public, hash);
    EXPECT_EQ(block, hash == OaepHash::Sha1 ? 214u : 190u);
    for (std::size_t size : {std::size_t{1}, block - 1, block, block + 1, 3 * block}) {
      SCOPED_TRACE(size);
      SeededGenerator generator = Generator();
      const Bytes plain = Counting(size, 7);
      Bytes cipher;
      ASSERT_EQ(EncryptOaepBlocks(key_.Public, hash, generator, plain.data(), plain.size(), cipher),
                AsymmetricFault::None);
      EXPECT_EQ(cipher.size(), 256 * ((size + block - 1) / block));
      Bytes decrypted;
      ASSERT_EQ(DecryptOaepBlocks(key_, hash, cipher.data(), cipher.size(), decrypted), AsymmetricFault::None);
      EXPECT_EQ(decrypted, plain);
    }
  }
}

TEST_F(RsaTest, OaepRefusesTheWrongKeyHashOrLength) {
  SeededGenerator generator = Generator();
  const Bytes plain = Counting(300);
  Bytes cipher;
  ASSERT_EQ(EncryptOaepBlocks(key_.Public, OaepHash::Sha1, generator, plain.data(), plain.size(), cipher),
            AsymmetricFault::None);
  Bytes lastBlockAltered = cipher;
  lastBlockAltered.back() ^= 0x01;
  const struct {
    const char* What;
    const RsaPrivateKey* Key;
    OaepHash Hash;
    Bytes Cipher;
    AsymmetricFault Fault;
  } cases[] = {
      {"another key", &otherKey_, OaepHash::Sha1, cipher, AsymmetricFault::BlockDidNotDecrypt},
      {"the other hash", &key_, OaepHash::Sha256, cipher, AsymmetricFault::BlockDidNotDecrypt},
      {"the second block altered", &key_, OaepHash::Sha1, lastBlockAltered, AsymmetricFault::BlockDidNotDecrypt},
      {"a byte short", &key_, OaepHash::Sha1, Bytes(cipher.begin(), cipher.end() - 1), AsymmetricFault::NotWholeBlocks},
  };
  for (const auto& c : cases) {
    Bytes decrypted;
    EXPECT_EQ(DecryptOaepBlocks(*c.Key, c.Hash, c.Cipher.data(), c.Cipher.size(), decrypted), c.Fault) << c.What;
  }
}

TEST_F(RsaTest, SignaturesVerifyAndAnyChangeIsRefused) {
  const Bytes data = Counting(500, 3);
  for (RsaSignatureScheme scheme : {RsaSignatureScheme::Pkcs1v15Sha256, RsaSignatureScheme::PssSha256}) {
    SCOPED_TRACE(scheme == RsaSignatureScheme::PssSha256 ? "PSS" : "PKCS#1 v1.5");
    SeededGenerator generator = Generator();
    Bytes signature;
    ASSERT_EQ(SignRsa(key_, scheme, generator, data.data(), data.size(), signature), AsymmetricFault::None);
    ASSERT_EQ(signature.size(), 256u);
    EXPECT_EQ(VerifyRsa(key_.Public, scheme, data.data(), data.size(), signature.data(), signature.size()),
              AsymmetricFault::None);
    Bytes alteredData = data;
    alteredData[499] ^= 0x01;
    Bytes alteredSignature = signature;
    alteredSignature[100] ^= 0x01;
    const RsaSignatureScheme otherScheme = scheme == RsaSignatureScheme::PssSha256
                                               ? RsaSignatureScheme::Pkcs1v15Sha256
                                               : RsaSignatureScheme::PssSha256;
    const struct {
      const char* What;
      const RsaPublicKey* Key;
      RsaSignatureScheme Scheme;
      const Bytes* Data;
      Bytes Signature;
      AsymmetricFault Fault;
    } cases[] = {
        {"altered data", &key_.Public, scheme, &alteredData, signature, AsymmetricFault::SignatureWrong},
        {"an altered signature", &key_.Public, scheme, &data, alteredSignature, AsymmetricFault::SignatureWrong},
        {"another key", &otherKey_.Public, scheme, &data, signature, AsymmetricFault::SignatureWrong},
        {"the other scheme", &key_.Public, otherScheme, &data, signature, AsymmetricFault::SignatureWrong},
        {"a cut signature", &key_.Public, scheme, &data, Bytes(signature.begin() + 1, signature.end()),
         AsymmetricFault::SignatureLength},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(VerifyRsa(*c.Key, c.Scheme, c.Data->data(), c.Data->size(), c.Signature.data(), c.Signature.size()),
                c.Fault)
          << c.What;
    }
  }
}

TEST_F(RsaTest, PrivateKeyComesBackFromItsPkcs8Form) {
  const Bytes der = EncodePrivateKeyPkcs8(key_);
  ASSERT_FALSE(der.empty());
  RsaPrivateKey decoded;
  ASSERT_TRUE(DecodePrivateKey(der, decoded));
  EXPECT_EQ(decoded.Public.Modulus, key_.Public.Modulus);
  EXPECT_EQ(decoded.Public.Exponent, key_.Public.Exponent);
  // It signs as the original does (PKCS#1 v1.5 is deterministic).
  SeededGenerator generator = Generator();
  const Bytes data = Counting(40);
  Bytes original, again;
  SignRsa(key_, RsaSignatureScheme::Pkcs1v15Sha256, generator, data.data(), data.size(), original);
  SignRsa(decoded, RsaSignatureScheme::Pkcs1v15Sha256, generator, data.data(), data.size(), again);
  EXPECT_EQ(original, again);
  Bytes cut(der.begin(), der.end() - 10);
  EXPECT_FALSE(DecodePrivateKey(cut, decoded));
  EXPECT_FALSE(DecodePrivateKey(Counting(100), decoded));
}

}  // namespace
}  // namespace ostrel::bridge::crypto
