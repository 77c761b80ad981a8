// RSA as the policies use it, over one key made by BearSSL's generator from
// a fixed seed: OAEP blocks both ways and refused under the wrong key,
// PKCS#1 v1.5 and PSS signatures made, verified and refused when anything
// changed (PSS also on moduli whose encoding is a byte shorter, and against
// Python's known answer), the OPN chunks of every policy, and the private
// key through its PKCS#8 form. Python's cryptography checks the same
// operations from the other side (tests/crypto/check_crypto.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "certificate_trust.h"
#include "crypto_test_random.h"
#include "security_asymmetric.h"
#include "security_asymmetric_chunk.h"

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
    // Beyond 2048 bits, for ExtraPaddingSize.
    FixedRandom random(3);
    SeededGenerator generator;
    generator.Seed(random);
    ASSERT_TRUE(GenerateRsaKey(generator, 3072, largeKey_));
  }
  SeededGenerator Generator() {
    FixedRandom random(99);
    SeededGenerator generator;
    generator.Seed(random);
    return generator;
  }
  static RsaPrivateKey key_;
  static RsaPrivateKey otherKey_;
  static RsaPrivateKey largeKey_;
};
RsaPrivateKey RsaTest::key_;
RsaPrivateKey RsaTest::otherKey_;
RsaPrivateKey RsaTest::largeKey_;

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
    const bool pss = scheme == RsaSignatureScheme::PssSha256;
    SCOPED_TRACE(pss ? "PSS" : "PKCS#1 v1.5");
    const RsaSignatureScheme otherScheme = pss ? RsaSignatureScheme::Pkcs1v15Sha256 : RsaSignatureScheme::PssSha256;
    SeededGenerator generator = Generator();
    Bytes signature;
    ASSERT_EQ(SignRsa(key_, scheme, generator, data.data(), data.size(), signature), AsymmetricFault::None);
    ASSERT_EQ(signature.size(), 256u);
    EXPECT_EQ(VerifyRsa(key_.Public, scheme, data.data(), data.size(), signature.data(), signature.size()),
              AsymmetricFault::None);
    // PSS draws a new salt every time; PKCS#1 v1.5 gives the same bytes again.
    Bytes again;
    ASSERT_EQ(SignRsa(key_, scheme, generator, data.data(), data.size(), again), AsymmetricFault::None);
    EXPECT_EQ(again != signature, pss);
    EXPECT_EQ(VerifyRsa(key_.Public, scheme, data.data(), data.size(), again.data(), again.size()),
              AsymmetricFault::None);
    Bytes alteredData = data;
    alteredData[499] ^= 0x01;
    Bytes alteredSignature = signature;
    alteredSignature[100] ^= 0x01;
    const Bytes notBelowModulus(256, 0xFF);
    const struct {
      const char* What;
      const RsaPublicKey* Key;
      const Bytes* Data;
      Bytes Signature;
      RsaSignatureScheme Scheme;
      AsymmetricFault Fault;
    } cases[] = {
        {"altered data", &key_.Public, &alteredData, signature, scheme, AsymmetricFault::SignatureWrong},
        {"an altered signature", &key_.Public, &data, alteredSignature, scheme, AsymmetricFault::SignatureWrong},
        {"another key", &otherKey_.Public, &data, signature, scheme, AsymmetricFault::SignatureWrong},
        {"checked as the other scheme", &key_.Public, &data, signature, otherScheme, AsymmetricFault::SignatureWrong},
        {"a signature not below the modulus", &key_.Public, &data, notBelowModulus, scheme,
         AsymmetricFault::SignatureWrong},
        {"a cut signature", &key_.Public, &data, Bytes(signature.begin() + 1, signature.end()), scheme,
         AsymmetricFault::SignatureLength},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(VerifyRsa(*c.Key, c.Scheme, c.Data->data(), c.Data->size(), c.Signature.data(), c.Signature.size()),
                c.Fault)
          << c.What;
    }
  }
  // The policies' table says of each what SignRsa can do, for SecurityPolicy=Auto.
  for (std::size_t p = 0; p < kSecurityPolicyCount; ++p) {
    const SecurityPolicy& policy = SecurityPolicies()[p];
    EXPECT_TRUE(policy.AsymmetricSignatureAvailable) << policy.Name;
    EXPECT_TRUE(RsaSignatureAvailable(policy.AsymmetricSignature)) << policy.Name;
  }
}

// PSS encodes into one bit less than the modulus: at 8k + 1 bits the
// encoding is a byte shorter than the signature, which then starts with a
// zero byte before the RSA operation. A key too small for digest and salt
// signs nothing.
TEST(RsaPss, SignsAndVerifiesWhateverTheModulusBitsAndRefusesTooSmallAKey) {
  const Bytes data = Counting(64, 9);
  for (std::size_t bits : {std::size_t{2049}, std::size_t{2055}, std::size_t{1024}}) {
    SCOPED_TRACE(bits);
    FixedRandom random(static_cast<unsigned>(bits));
    SeededGenerator generator;
    ASSERT_TRUE(generator.Seed(random));
    RsaPrivateKey key;
    ASSERT_TRUE(GenerateRsaKey(generator, bits, key));
    ASSERT_EQ(key.Public.Bits(), bits);
    Bytes signature;
    ASSERT_EQ(SignRsa(key, RsaSignatureScheme::PssSha256, generator, data.data(), data.size(), signature),
              AsymmetricFault::None);
    EXPECT_EQ(signature.size(), key.Public.Bytes());
    EXPECT_EQ(VerifyRsa(key.Public, RsaSignatureScheme::PssSha256, data.data(), data.size(), signature.data(),
                        signature.size()),
              AsymmetricFault::None);
    signature.back() ^= 0x80;
    EXPECT_EQ(VerifyRsa(key.Public, RsaSignatureScheme::PssSha256, data.data(), data.size(), signature.data(),
                        signature.size()),
              AsymmetricFault::SignatureWrong);
  }
  // 512 bits: 64 bytes, less than the digest, the salt and two more.
  FixedRandom random(512);
  SeededGenerator generator;
  ASSERT_TRUE(generator.Seed(random));
  RsaPrivateKey small;
  ASSERT_TRUE(GenerateRsaKey(generator, 512, small));
  Bytes signature;
  EXPECT_EQ(SignRsa(small, RsaSignatureScheme::PssSha256, generator, data.data(), data.size(), signature),
            AsymmetricFault::KeyInvalid);
  EXPECT_TRUE(signature.empty());
}

Bytes Fixture(const std::string& name) {
  std::ifstream file(std::string(OSTREL_SOURCE_DIR) + "/tests/crypto/fixtures/" + name, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// A known answer from another implementation: Python's cryptography signed
// this message with the committed test key (make_test_certificates.py).
TEST(RsaPss, PythonsSignatureOfTheTestKeyVerifies) {
  RsaPublicKey key;
  ASSERT_TRUE(ReadCertificateKey(Fixture("rsa2048.der"), key));
  const Bytes signature = Fixture("rsa2048.pss_sha256.sig");
  ASSERT_EQ(signature.size(), 256u);
  const std::string text = "Aes256_Sha256_RsaPss known answer";
  Bytes message(text.begin(), text.end());
  EXPECT_EQ(VerifyRsa(key, RsaSignatureScheme::PssSha256, message.data(), message.size(), signature.data(),
                      signature.size()),
            AsymmetricFault::None);
  EXPECT_EQ(VerifyRsa(key, RsaSignatureScheme::Pkcs1v15Sha256, message.data(), message.size(), signature.data(),
                      signature.size()),
            AsymmetricFault::SignatureWrong);
  message.back() ^= 0x01;
  EXPECT_EQ(VerifyRsa(key, RsaSignatureScheme::PssSha256, message.data(), message.size(), signature.data(),
                      signature.size()),
            AsymmetricFault::SignatureWrong);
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

// An OPN chunk: message header, secure channel id, then (standing in for
// the asymmetric security header) a few bytes; the sequence header from 20.
constexpr std::size_t kOpnEncryptedFrom = 20;

Bytes OpnChunk(std::size_t bodyBytes) {
  Bytes chunk{'O', 'P', 'N', 'F', 0, 0, 0, 0, 0, 0, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9};
  const Bytes sequenceAndBody = Counting(8 + bodyBytes, 0x30);
  chunk.insert(chunk.end(), sequenceAndBody.begin(), sequenceAndBody.end());
  return chunk;
}

TEST_F(RsaTest, OpnChunksOpenForTheReceiverUnderEveryPolicyWithSignaturesAndKeySize) {
  for (std::size_t p = 0; p < kSecurityPolicyCount; ++p) {
    const SecurityPolicy& policy = SecurityPolicies()[p];
    if (!policy.AsymmetricSignatureAvailable) continue;
    for (const RsaPrivateKey* receiver : {&otherKey_, &largeKey_}) {
      for (std::size_t body : {0u, 1u, 150u, 400u, 1000u}) {
        SCOPED_TRACE(std::string(policy.Name) + " to " + std::to_string(receiver->ModulusBits) + " bits, body " +
                     std::to_string(body));
        SeededGenerator generator = Generator();
        const Bytes plain = OpnChunk(body);
        Bytes chunk = plain;
        ASSERT_EQ(SealAsymmetricChunk(policy, key_, receiver->Public, generator, kOpnEncryptedFrom, chunk),
                  ChunkFault::None);
        const std::size_t cipherBlock = receiver->Public.Bytes();
        EXPECT_EQ((chunk.size() - kOpnEncryptedFrom) % cipherBlock, 0u);
        EXPECT_EQ(chunk[4] | chunk[5] << 8 | chunk[6] << 16, static_cast<int>(chunk.size()));
        std::size_t bodyEnd = 0;
        ASSERT_EQ(OpenAsymmetricChunk(policy, *receiver, key_.Public, kOpnEncryptedFrom, chunk, bodyEnd),
                  ChunkFault::None);
        ASSERT_EQ(bodyEnd, plain.size());
        EXPECT_TRUE(std::equal(plain.begin() + 8, plain.end(), chunk.begin() + 8));
        EXPECT_EQ((chunk.size() - kOpnEncryptedFrom) % OaepPlainBlockBytes(receiver->Public, policy.AsymmetricEncryption),
                  0u);
      }
    }
  }
}

TEST_F(RsaTest, MaxAsymmetricBodyFillsAnOpnChunk) {
  const SecurityPolicy& policy = GetSecurityPolicy(SecurityPolicyId::Basic256Sha256);
  for (const RsaPrivateKey* receiver : {&otherKey_, &largeKey_}) {
    const std::size_t body = MaxAsymmetricBodyBytes(policy, key_, receiver->Public, 8192, kOpnEncryptedFrom);
    SeededGenerator generator = Generator();
    Bytes chunk = OpnChunk(body);
    ASSERT_EQ(SealAsymmetricChunk(policy, key_, receiver->Public, generator, kOpnEncryptedFrom, chunk),
              ChunkFault::None);
    EXPECT_LE(chunk.size(), 8192u);
    EXPECT_GT(chunk.size() + receiver->Public.Bytes(), 8192u);
  }
}

TEST_F(RsaTest, AlteredOpnChunksAreRefusedWithTheirFault) {
  const SecurityPolicy& policy = GetSecurityPolicy(SecurityPolicyId::Basic256Sha256);
  SeededGenerator generator = Generator();
  Bytes good = OpnChunk(100);
  ASSERT_EQ(SealAsymmetricChunk(policy, key_, otherKey_.Public, generator, kOpnEncryptedFrom, good),
            ChunkFault::None);
  const struct {
    const char* What;
    std::size_t FlipAt;  // from the end when past the header
    const RsaPrivateKey* Receiver;
    const RsaPublicKey* Sender;
    ChunkFault Fault;
  } cases[] = {
      {"a byte of the security header", 14, &otherKey_, &key_.Public, ChunkFault::SignatureWrong},
      {"a byte of the encrypted block", 40, &otherKey_, &key_.Public, ChunkFault::RsaBlockDidNotDecrypt},
      {"the MessageSize", 5, &otherKey_, &key_.Public, ChunkFault::SizeFieldWrong},
      {"nothing, for the wrong receiver", 0, &largeKey_, &key_.Public, ChunkFault::NotWholeBlocks},
      {"nothing, for another receiver", 0, &key_, &key_.Public, ChunkFault::RsaBlockDidNotDecrypt},
      {"nothing, from another sender", 0, &otherKey_, &otherKey_.Public, ChunkFault::SignatureWrong},
  };
  for (const auto& c : cases) {
    Bytes chunk = good;
    if (c.FlipAt != 0) chunk[c.FlipAt] ^= 0x01;
    std::size_t bodyEnd = 0;
    EXPECT_EQ(OpenAsymmetricChunk(policy, *c.Receiver, *c.Sender, kOpnEncryptedFrom, chunk, bodyEnd), c.Fault)
        << c.What << ": " << DescribeChunkFault(c.Fault);
    if (c.FlipAt == 0) {
      EXPECT_EQ(chunk, good) << c.What << ": a refused chunk stays as it came";
    }
  }
}

// Under a policy whose RSA signatures no library here had, an OPN chunk
// would be neither sealed (it would go out unsigned) nor opened (its
// signature could not be checked); the chunk stays as it was either way.
// None of ours is such a policy now: a copy of one stands in.
TEST_F(RsaTest, OpnChunksOfAPolicyWithoutSignaturesAreRefused) {
  SecurityPolicy policy = GetSecurityPolicy(SecurityPolicyId::Aes256_Sha256_RsaPss);
  policy.AsymmetricSignatureAvailable = false;
  SeededGenerator generator = Generator();
  const Bytes plain = OpnChunk(100);
  Bytes chunk = plain;
  EXPECT_EQ(SealAsymmetricChunk(policy, key_, otherKey_.Public, generator, kOpnEncryptedFrom, chunk),
            ChunkFault::SignatureUnavailable);
  EXPECT_EQ(chunk, plain);
  // A chunk that would open under the policy as it is is refused just the
  // same, before any decryption.
  ASSERT_EQ(SealAsymmetricChunk(GetSecurityPolicy(SecurityPolicyId::Aes256_Sha256_RsaPss), key_, otherKey_.Public,
                                generator, kOpnEncryptedFrom, chunk),
            ChunkFault::None);
  const Bytes sealed = chunk;
  std::size_t bodyEnd = 0;
  EXPECT_EQ(OpenAsymmetricChunk(policy, otherKey_, key_.Public, kOpnEncryptedFrom, chunk, bodyEnd),
            ChunkFault::SignatureUnavailable)
      << DescribeChunkFault(ChunkFault::SignatureUnavailable);
  EXPECT_EQ(chunk, sealed);
}

}  // namespace
}  // namespace ostrel::bridge::crypto
