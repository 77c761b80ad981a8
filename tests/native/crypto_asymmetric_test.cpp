// RSA as the policies use it, over one key made by BearSSL's generator from
// a fixed seed: OAEP blocks both ways and refused under the wrong key,
// PKCS#1 v1.5 signatures made, verified and refused when anything changed,
// PSS refused as unavailable (BearSSL 0.6 has none) and with it the OPN
// chunks of Aes256_Sha256_RsaPss, and the private key through its PKCS#8
// form. Python's
// cryptography checks the same operations from the other side
// (tests/crypto/check_crypto.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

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

TEST_F(RsaTest, Pkcs1SignaturesVerifyAndAnyChangeIsRefused) {
  const Bytes data = Counting(500, 3);
  const RsaSignatureScheme scheme = RsaSignatureScheme::Pkcs1v15Sha256;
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
  const struct {
    const char* What;
    const RsaPublicKey* Key;
    const Bytes* Data;
    Bytes Signature;
    AsymmetricFault Fault;
  } cases[] = {
      {"altered data", &key_.Public, &alteredData, signature, AsymmetricFault::SignatureWrong},
      {"an altered signature", &key_.Public, &data, alteredSignature, AsymmetricFault::SignatureWrong},
      {"another key", &otherKey_.Public, &data, signature, AsymmetricFault::SignatureWrong},
      {"a cut signature", &key_.Public, &data, Bytes(signature.begin() + 1, signature.end()),
       AsymmetricFault::SignatureLength},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VerifyRsa(*c.Key, scheme, c.Data->data(), c.Data->size(), c.Signature.data(), c.Signature.size()),
              c.Fault)
        << c.What;
  }
}

TEST_F(RsaTest, PssIsUnavailableAndSignsNothing) {
  EXPECT_TRUE(RsaSignatureAvailable(RsaSignatureScheme::Pkcs1v15Sha256));
  EXPECT_FALSE(RsaSignatureAvailable(RsaSignatureScheme::PssSha256));
  const Bytes data = Counting(500, 3);
  SeededGenerator generator = Generator();
  Bytes signature;
  EXPECT_EQ(SignRsa(key_, RsaSignatureScheme::PssSha256, generator, data.data(), data.size(), signature),
            AsymmetricFault::Unavailable);
  EXPECT_TRUE(signature.empty());
  // Not even a PKCS#1 v1.5 signature of the same data passes for one.
  ASSERT_EQ(SignRsa(key_, RsaSignatureScheme::Pkcs1v15Sha256, generator, data.data(), data.size(), signature),
            AsymmetricFault::None);
  EXPECT_EQ(VerifyRsa(key_.Public, RsaSignatureScheme::PssSha256, data.data(), data.size(), signature.data(),
                      signature.size()),
            AsymmetricFault::Unavailable);
  EXPECT_STREQ(DescribeAsymmetricFault(AsymmetricFault::Unavailable),
               "RSA-PSS signatures are not available: BearSSL 0.6 has none");
  // The policies' table says the same of each, for SecurityPolicy=Auto.
  for (std::size_t p = 0; p < kSecurityPolicyCount; ++p) {
    const SecurityPolicy& policy = SecurityPolicies()[p];
    EXPECT_EQ(policy.AsymmetricSignatureAvailable, RsaSignatureAvailable(policy.AsymmetricSignature)) << policy.Name;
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

// Without RSA-PSS an Aes256_Sha256_RsaPss OPN chunk is neither sealed (it
// would go out unsigned) nor opened (its signature could not be checked);
// the chunk stays as it was either way.
TEST_F(RsaTest, OpnChunksOfAPolicyWithoutSignaturesAreRefused) {
  const SecurityPolicy& policy = GetSecurityPolicy(SecurityPolicyId::Aes256_Sha256_RsaPss);
  ASSERT_FALSE(policy.AsymmetricSignatureAvailable);
  SeededGenerator generator = Generator();
  const Bytes plain = OpnChunk(100);
  Bytes chunk = plain;
  EXPECT_EQ(SealAsymmetricChunk(policy, key_, otherKey_.Public, generator, kOpnEncryptedFrom, chunk),
            ChunkFault::SignatureUnavailable);
  EXPECT_EQ(chunk, plain);
  // A chunk that would decrypt under the policy's OAEP (signed with PKCS#1
  // v1.5 in PSS's place) is refused just the same, before any decryption.
  SecurityPolicy pkcs1WithOaepSha256 = policy;
  pkcs1WithOaepSha256.AsymmetricSignature = RsaSignatureScheme::Pkcs1v15Sha256;
  pkcs1WithOaepSha256.AsymmetricSignatureAvailable = true;
  ASSERT_EQ(SealAsymmetricChunk(pkcs1WithOaepSha256, key_, otherKey_.Public, generator, kOpnEncryptedFrom, chunk),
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
