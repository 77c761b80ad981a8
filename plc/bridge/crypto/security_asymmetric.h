#pragma once
// The RSA operations of the security policies: a chunk body encrypted with
// RSA-OAEP in as many blocks as it takes, and signatures over SHA-256 with
// PKCS#1 v1.5 (BearSSL's) or RSA-PSS (Aes256_Sha256_RsaPss's: libtomcrypt's
// padding, as BearSSL 0.6 has none, under BearSSL's raw RSA operation).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "security_policy.h"
#include "security_random.h"
#include "security_rsa.h"

namespace ostrel::bridge::crypto {

enum class AsymmetricFault {
  None,
  KeyInvalid,
  NotWholeBlocks,
  BlockDidNotDecrypt,
  SignatureLength,
  SignatureWrong,
  Unavailable,  // a signature scheme no library here has (every policy's has one now)
};
const char* DescribeAsymmetricFault(AsymmetricFault fault) noexcept;

// The plaintext one OAEP block takes under this key; 0 for a key too small.
std::size_t OaepPlainBlockBytes(const RsaPublicKey& key, OaepHash hash) noexcept;

// plain cut into blocks of OaepPlainBlockBytes (the last may be shorter),
// each encrypted into one block of the modulus's length, appended to cipher.
AsymmetricFault EncryptOaepBlocks(const RsaPublicKey& key, OaepHash hash, SeededGenerator& generator,
                                  const std::uint8_t* plain, std::size_t size, std::vector<std::uint8_t>& cipher);
AsymmetricFault DecryptOaepBlocks(const RsaPrivateKey& key, OaepHash hash, const std::uint8_t* cipher,
                                  std::size_t size, std::vector<std::uint8_t>& plain);

// Whether SignRsa and VerifyRsa can do scheme at all.
bool RsaSignatureAvailable(RsaSignatureScheme scheme) noexcept;

// The signature has the modulus's length. Under a scheme not available the
// answer is Unavailable and signature is left as it was. PSS draws its salt
// (32 bytes) from generator; PKCS#1 v1.5 draws nothing.
AsymmetricFault SignRsa(const RsaPrivateKey& key, RsaSignatureScheme scheme, SeededGenerator& generator,
                        const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& signature);
AsymmetricFault VerifyRsa(const RsaPublicKey& key, RsaSignatureScheme scheme, const std::uint8_t* data,
                          std::size_t size, const std::uint8_t* signature, std::size_t signatureSize);

}  // namespace ostrel::bridge::crypto
