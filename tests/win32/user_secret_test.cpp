// The bridge's cryptography as built for Windows (32 bits, -Os): a password
// encrypted under Wine with the system's random source (CryptGenRandom)
// decrypts with the test key to the length, the password and the nonce; an
// RSA-PSS signature (libtomcrypt's padding under BearSSL's RSA) made here
// verifies, and Python's known answer too.
#include <gtest/gtest.h>

#include <bearssl.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "crypto/certificate_trust.h"
#include "crypto/security_asymmetric.h"
#include "crypto/user_token_crypto.h"
#include "system_random.h"

namespace crypto = ostrel::bridge::crypto;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes Fixture(const std::string& name) {
  // Wine's drive Z: is the Linux root.
  std::ifstream file("Z:" OSTREL_FIXTURES_DIR "/" + name, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

TEST(SystemRandom, FillsEveryByteAndNeverTheSameTwice) {
  ostrel::bridge::SystemRandom random;
  Bytes first(256, 0), second(256, 0);
  ASSERT_TRUE(random.Fill(first.data(), first.size()));
  ASSERT_TRUE(random.Fill(second.data(), second.size()));
  EXPECT_NE(first, second);
  // 256 random bytes leave no 16 zero bytes in a row at their end.
  EXPECT_NE(Bytes(first.end() - 16, first.end()), Bytes(16, 0));
  EXPECT_TRUE(random.Fill(nullptr, 0));
}

TEST(UserTokenSecret, EncryptedOnWindowsDecryptsWithTheServersKey) {
  ostrel::bridge::SystemRandom random;
  const Bytes nonce(32, 0x5A);
  const std::string password(300, 'w');  // two blocks of a 2048-bit key
  crypto::EncryptedSecret secret;
  ASSERT_EQ(crypto::EncryptUserSecret("http://opcfoundation.org/UA/SecurityPolicy#Aes256_Sha256_RsaPss",
                                      Fixture("rsa2048.der"), password, nonce, random, secret),
            crypto::SecretFault::None);
  ASSERT_EQ(secret.Bytes.size(), 2u * 256u);

  const Bytes keyDer = Fixture("rsa2048.key.der");
  br_skey_decoder_context decoder;
  br_skey_decoder_init(&decoder);
  br_skey_decoder_push(&decoder, keyDer.data(), keyDer.size());
  const br_rsa_private_key* key = br_skey_decoder_get_rsa(&decoder);
  ASSERT_NE(key, nullptr);
  Bytes plain;
  for (std::size_t offset = 0; offset < secret.Bytes.size(); offset += 256) {
    Bytes block(secret.Bytes.begin() + offset, secret.Bytes.begin() + offset + 256);
    std::size_t length = block.size();
    ASSERT_EQ(br_rsa_oaep_decrypt_get_default()(&br_sha256_vtable, nullptr, 0, key, block.data(), &length), 1u);
    plain.insert(plain.end(), block.begin(), block.begin() + length);
  }
  Bytes expected(password.begin(), password.end());
  const Bytes length = {0x4C, 0x01, 0, 0};  // 300 + 32 bytes
  expected.insert(expected.begin(), length.begin(), length.end());
  expected.insert(expected.end(), nonce.begin(), nonce.end());
  EXPECT_EQ(plain, expected);
}

TEST(RsaPss, SignedOnWindowsVerifiesAndSoDoesPythonsKnownAnswer) {
  crypto::RsaPrivateKey key;
  ASSERT_TRUE(crypto::DecodePrivateKey(Fixture("rsa2048.key.der"), key));
  crypto::RsaPublicKey publicKey;
  ASSERT_TRUE(crypto::ReadCertificateKey(Fixture("rsa2048.der"), publicKey));
  ostrel::bridge::SystemRandom random;
  crypto::SeededGenerator generator;
  ASSERT_TRUE(generator.Seed(random));
  const crypto::RsaSignatureScheme pss = crypto::RsaSignatureScheme::PssSha256;
  // The message of make_test_certificates.py's known answer.
  const std::string text = "Aes256_Sha256_RsaPss known answer";
  Bytes message(text.begin(), text.end());
  Bytes signature;
  ASSERT_EQ(crypto::SignRsa(key, pss, generator, message.data(), message.size(), signature),
            crypto::AsymmetricFault::None);
  const Bytes python = Fixture("rsa2048.pss_sha256.sig");
  const Bytes* const signatures[] = {&signature, &python};
  for (const Bytes* made : signatures) {
    EXPECT_EQ(crypto::VerifyRsa(publicKey, pss, message.data(), message.size(), made->data(), made->size()),
              crypto::AsymmetricFault::None);
  }
  message.back() ^= 0x01;
  EXPECT_EQ(crypto::VerifyRsa(publicKey, pss, message.data(), message.size(), signature.data(), signature.size()),
            crypto::AsymmetricFault::SignatureWrong);
}

}  // namespace
