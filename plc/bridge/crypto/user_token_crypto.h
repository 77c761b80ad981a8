#pragma once
// The password of an OPC UA UserName identity token, encrypted with the
// server's certificate as the user token policy's security policy asks:
// the secret laid out as its length (4 bytes, little end first), the
// password, then the server's nonce from CreateSession, encrypted with the
// certificate's RSA public key (OAEP with SHA-1 for Basic256,
// Basic256Sha256 and Aes128_Sha256_RsaOaep, OAEP with SHA-256 for
// Aes256_Sha256_RsaPss), in as many RSA blocks as it takes. Under the None
// policy the password goes as it is. Basic128Rsa15 would want PKCS#1 v1.5
// encryption, which BearSSL does not offer: it is UnknownPolicy. All
// cryptography is BearSSL's.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::bridge::crypto {

// Where random bytes come from: the system's generator (CryptGenRandom on
// Windows); tests give their own.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // false when the system gave none: nothing may then be encrypted.
  virtual bool Fill(std::uint8_t* bytes, std::size_t size) noexcept = 0;
};

struct EncryptedSecret {
  std::vector<std::uint8_t> Bytes;
  // The algorithm's URI as the token's EncryptionAlgorithm names it; empty
  // for a password sent as it is.
  std::string AlgorithmUri;
};

enum class SecretFault { None, UnknownPolicy, BadCertificate, NotRsa, KeyTooSmall, NoRandom };
const char* DescribeSecretFault(SecretFault fault) noexcept;

// policyUri: the user token policy's SecurityPolicyUri, or the endpoint's
// when the token's is empty.
SecretFault EncryptUserSecret(const std::string& policyUri, const std::vector<std::uint8_t>& serverCertificateDer,
                              const std::string& password, const std::vector<std::uint8_t>& serverNonce,
                              RandomSource& random, EncryptedSecret& secret);

}  // namespace ostrel::bridge::crypto
