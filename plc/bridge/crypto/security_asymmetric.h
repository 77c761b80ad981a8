#pragma once
// The RSA operations of the security policies: a chunk body encrypted with
// RSA-OAEP in as many blocks as it takes, and signatures with PKCS#1 v1.5 or
// PSS over SHA-256. OAEP and PKCS#1 v1.5 are BearSSL's; BearSSL 0.6 has no
// PSS, so its encoding (RFC 8017's EMSA-PSS with MGF1-SHA256 and a salt as
// long as the hash) is built here over BearSSL's SHA-256, MGF1 and raw RSA.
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

// The signature has the modulus's length. PSS draws its salt from generator.
AsymmetricFault SignRsa(const RsaPrivateKey& key, RsaSignatureScheme scheme, SeededGenerator& generator,
                        const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& signature);
AsymmetricFault VerifyRsa(const RsaPublicKey& key, RsaSignatureScheme scheme, const std::uint8_t* data,
                          std::size_t size, const std::uint8_t* signature, std::size_t signatureSize);

}  // namespace ostrel::bridge::crypto
