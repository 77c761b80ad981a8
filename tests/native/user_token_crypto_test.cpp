// The UserName token's secret: under every policy that encrypts it, each RSA
// block decrypts with the server's private key (BearSSL's OAEP decryption,
// the committed test keys of tests/crypto/fixtures) to the length, the
// password and the nonce; the faults leave no secret behind. A second
// opinion from python3-cryptography is tests/crypto/check_user_secret.py.
#include <gtest/gtest.h>

#include <bearssl.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "crypto/user_token_crypto.h"

namespace crypto = ostrel::bridge::crypto;
using Bytes = std::vector<std::uint8_t>;

namespace {

const std::string kPolicy = "http://opcfoundation.org/UA/SecurityPolicy#";
const std::string kOaepSha1 = "http://www.w3.org/2001/04/xmlenc#rsa-oaep";
const std::string kOaepSha256 = "http://opcfoundation.org/UA/security/rsa-oaep-sha2-256";

Bytes Fixture(const std::string& name) {
  std::ifstream file(std::string(OSTREL_SOURCE_DIR) + "/tests/crypto/fixtures/" + name, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Counts up: distinct bytes for every block, the same every run; or, as a
// system that has none, no random numbers at all.
class CountingRandom : public crypto::RandomSource {
 public:
  explicit CountingRandom(bool works = true) : works_(works) {}
  bool Fill(std::uint8_t* bytes, std::size_t size) noexcept override {
    for (std::size_t i = 0; i < size; ++i) bytes[i] = next_++;
    return works_;
  }

 private:
  bool works_;
  std::uint8_t next_ = 1;
};

// Decrypts block by block with the private key of fixtures/<key>.key.der;
// empty when a block does not decrypt.
Bytes DecryptWithPrivateKey(const std::string& key, const br_hash_class* hash, const Bytes& cipher) {
  const Bytes keyDer = Fixture(key + ".key.der");
  br_skey_decoder_context decoder;
  br_skey_decoder_init(&decoder);
  br_skey_decoder_push(&decoder, keyDer.data(), keyDer.size());
  const br_rsa_private_key* privateKey = br_skey_decoder_get_rsa(&decoder);
  if (privateKey == nullptr) return {};
  const std::size_t blockBytes = (privateKey->n_bitlen + 7) / 8;
  if (cipher.empty() || cipher.size() % blockBytes != 0) return {};
  Bytes plain;
  for (std::size_t offset = 0; offset < cipher.size(); offset += blockBytes) {
    Bytes block(cipher.begin() + offset, cipher.begin() + offset + blockBytes);
    std::size_t length = block.size();
    if (br_rsa_oaep_decrypt_get_default()(hash, nullptr, 0, privateKey, block.data(), &length) != 1) return {};
    plain.insert(plain.end(), block.begin(), block.begin() + length);
  }
  return plain;
}

Bytes Layout(const std::string& password, const Bytes& nonce) {
  const std::uint32_t length = static_cast<std::uint32_t>(password.size() + nonce.size());
  Bytes bytes = {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                 static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
  bytes.insert(bytes.end(), password.begin(), password.end());
  bytes.insert(bytes.end(), nonce.begin(), nonce.end());
  return bytes;
}

TEST(UserTokenSecret, EveryEncryptingPolicyDecryptsToLengthPasswordAndNonce) {
  const Bytes nonce(32, 0xA5);
  const std::string longPassword(400, 'p');
  const struct {
    std::string Policy;
    std::string Key;
    std::string Password;
    const br_hash_class* Hash;
    std::string AlgorithmUri;
    std::size_t Blocks;
  } cases[] = {
      {"Basic256", "rsa2048", "secret", &br_sha1_vtable, kOaepSha1, 1},
      {"Basic256Sha256", "rsa2048", "secret", &br_sha1_vtable, kOaepSha1, 1},
      {"Aes128_Sha256_RsaOaep", "rsa2048", "", &br_sha1_vtable, kOaepSha1, 1},
      {"Aes256_Sha256_RsaPss", "rsa2048", "secret", &br_sha256_vtable, kOaepSha256, 1},
      // 1024 bits: 86 bytes a block with SHA-1, 62 with SHA-256; 4 + 400 + 32 bytes in all.
      {"Basic256Sha256", "rsa1024", longPassword, &br_sha1_vtable, kOaepSha1, 6},
      {"Aes256_Sha256_RsaPss", "rsa1024", longPassword, &br_sha256_vtable, kOaepSha256, 8},
      {"Aes256_Sha256_RsaPss", "rsa4096", longPassword, &br_sha256_vtable, kOaepSha256, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Policy + " with " + c.Key);
    CountingRandom random;
    crypto::EncryptedSecret secret;
    ASSERT_EQ(crypto::EncryptUserSecret(kPolicy + c.Policy, Fixture(c.Key + ".der"), c.Password, nonce, random, secret),
              crypto::SecretFault::None);
    EXPECT_EQ(secret.AlgorithmUri, c.AlgorithmUri);
    const std::size_t blockBytes = std::stoul(c.Key.substr(3)) / 8;  // "rsa2048": 256 bytes
    EXPECT_EQ(secret.Bytes.size(), c.Blocks * blockBytes);
    EXPECT_EQ(DecryptWithPrivateKey(c.Key, c.Hash, secret.Bytes), Layout(c.Password, nonce));
  }
}

TEST(UserTokenSecret, NonePolicySendsThePasswordAsItIs) {
  CountingRandom random(false);  // neither random numbers nor a certificate are needed
  crypto::EncryptedSecret secret;
  ASSERT_EQ(crypto::EncryptUserSecret(kPolicy + "None", {}, "secret", Bytes(32, 1), random, secret),
            crypto::SecretFault::None);
  EXPECT_EQ(std::string(secret.Bytes.begin(), secret.Bytes.end()), "secret");
  EXPECT_EQ(secret.AlgorithmUri, "");
}

TEST(UserTokenSecret, FaultsLeaveNoSecret) {
  Bytes cut = Fixture("rsa2048.der");
  cut.resize(cut.size() / 2);
  const struct {
    std::string Policy;
    Bytes Certificate;
    bool RandomWorks;
    crypto::SecretFault Fault;
  } cases[] = {
      {kPolicy + "Basic256Sha256", Fixture("rsa1016.der"), true, crypto::SecretFault::KeyTooSmall},
      {kPolicy + "Aes256_Sha256_RsaPss", Fixture("ec256.der"), true, crypto::SecretFault::NotRsa},
      {kPolicy + "Basic256Sha256", cut, true, crypto::SecretFault::BadCertificate},
      {kPolicy + "Basic256Sha256", {}, true, crypto::SecretFault::BadCertificate},
      {kPolicy + "Basic256Sha256", Fixture("rsa2048.key.der"), true, crypto::SecretFault::BadCertificate},
      {kPolicy + "Basic256Sha256", Fixture("rsa2048.der"), false, crypto::SecretFault::NoRandom},
      // BearSSL pads PKCS#1 v1.5 for signatures only, not for encryption.
      {kPolicy + "Basic128Rsa15", Fixture("rsa2048.der"), true, crypto::SecretFault::UnknownPolicy},
      {"", Fixture("rsa2048.der"), true, crypto::SecretFault::UnknownPolicy},
      {kPolicy + "Basic256Sha256x", Fixture("rsa2048.der"), true, crypto::SecretFault::UnknownPolicy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(crypto::DescribeSecretFault(c.Fault)) + " for " + c.Policy);
    CountingRandom random(c.RandomWorks);
    crypto::EncryptedSecret secret{Bytes{1, 2, 3}, "left over"};
    EXPECT_EQ(crypto::EncryptUserSecret(c.Policy, c.Certificate, "secret", Bytes(32, 1), random, secret), c.Fault);
    EXPECT_TRUE(secret.Bytes.empty());
    EXPECT_TRUE(secret.AlgorithmUri.empty());
  }
}

}  // namespace
