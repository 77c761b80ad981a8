#pragma once
// The OPC UA security policies the bridge speaks beyond None, each as one
// row of what its definition fixes: the algorithms of the asymmetric
// OpenSecureChannel and of the symmetric chunks after it, the URIs that name
// them on the wire, the lengths of the nonces and of the keys derived from
// them, and the sizes an RSA key of either side must keep to.
#include <cstddef>
#include <string>

namespace ostrel::bridge::crypto {

enum class SecurityPolicyId { Basic256Sha256, Aes128_Sha256_RsaOaep, Aes256_Sha256_RsaPss };

// The hash of RSA-OAEP's mask generation (SHA-1 for "rsa-oaep", SHA-256 for
// "rsa-oaep-sha2-256").
enum class OaepHash { Sha1, Sha256 };
enum class RsaSignatureScheme { Pkcs1v15Sha256, PssSha256 };

struct SecurityPolicy {
  SecurityPolicyId Id;
  const char* Name;  // as a SecurityPolicy= key names it
  const char* Uri;
  // Asymmetric: OpenSecureChannel's chunks, the session's signatures and the
  // user token's secret.
  OaepHash AsymmetricEncryption;
  const char* AsymmetricEncryptionUri;
  RsaSignatureScheme AsymmetricSignature;
  const char* AsymmetricSignatureUri;
  // false for a policy whose AsymmetricSignature no library here makes or
  // checks: its OPN chunks are refused, so a SecurityPolicy=Auto must pass it
  // by. Every policy's is available (RSA-PSS with libtomcrypt's padding).
  bool AsymmetricSignatureAvailable;
  std::size_t MinAsymmetricKeyBits;
  std::size_t MaxAsymmetricKeyBits;
  // Symmetric: HMAC-SHA256 and AES-CBC with keys from P_SHA256.
  const char* SymmetricSignatureUri;
  const char* SymmetricEncryptionUri;
  const char* KeyDerivationUri;
  std::size_t SymmetricSignatureBytes;    // the HMAC's output in every chunk
  std::size_t DerivedSignatureKeyBytes;   // DerivedSignatureKeyLength
  std::size_t EncryptionKeyBytes;         // EncryptionKeyLength
  std::size_t EncryptionBlockBytes;       // the AES block, also the IV's length
  std::size_t SecureChannelNonceBytes;    // SecureChannelNonceLength
  const char* CertificateSignatureUri;    // what our certificate is signed with
};

// Strongest first, the order a SecurityPolicy=Auto takes them in (skipping
// those whose AsymmetricSignatureAvailable is false).
constexpr std::size_t kSecurityPolicyCount = 3;
const SecurityPolicy* SecurityPolicies() noexcept;

// nullptr for a URI or name none of them has (None included: it has no row).
const SecurityPolicy* FindSecurityPolicyByUri(const std::string& uri) noexcept;
const SecurityPolicy* FindSecurityPolicyByName(const std::string& name) noexcept;
const SecurityPolicy& GetSecurityPolicy(SecurityPolicyId id) noexcept;

}  // namespace ostrel::bridge::crypto
