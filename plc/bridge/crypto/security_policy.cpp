/*
 * Keeps the policies in one constant table and answers lookups by URI, name or id with a linear
 * scan. Results point into that table, which lives as long as the program, so callers neither free
 * nor copy them.
 */
#include "security_policy.h"

namespace ostrel::bridge::crypto {
namespace {

// An OAEP URI must sit in the same row as the OaepHash it stands for, since the table holds the
// two separately and nothing compares them.
constexpr const char* kRsaOaepSha1Uri = "http://www.w3.org/2001/04/xmlenc#rsa-oaep";
constexpr const char* kRsaOaepSha256Uri = "http://opcfoundation.org/UA/security/rsa-oaep-sha2-256";
constexpr const char* kRsaSha256Uri = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
constexpr const char* kRsaPssSha256Uri = "http://opcfoundation.org/UA/security/rsa-pss-sha2-256";
constexpr const char* kHmacSha256Uri = "http://www.w3.org/2000/09/xmldsig#hmac-sha256";
constexpr const char* kAes128CbcUri = "http://www.w3.org/2001/04/xmlenc#aes128-cbc";
constexpr const char* kAes256CbcUri = "http://www.w3.org/2001/04/xmlenc#aes256-cbc";
constexpr const char* kPSha256Uri = "http://docs.oasis-open.org/ws-sx/ws-secureconversation/200512/dk/p_sha256";

// PKCS#1 v1.5 is BearSSL's; RSA-PSS's padding libtomcrypt's, under BearSSL's RSA.
constexpr bool kSignatureAvailable = true;

constexpr std::size_t kMinRsaBits = 2048;
constexpr std::size_t kMaxRsaBits = 4096;
// Used twice in each row, as the length of the signature and as that of the derived signing key.
constexpr std::size_t kHmacSha256Bytes = 32;
constexpr std::size_t kAesBlockBytes = 16;
constexpr std::size_t kAes128KeyBytes = 16;
constexpr std::size_t kAes256KeyBytes = 32;
constexpr std::size_t kNonceBytes = 32;

// Rows are filled by position, so two neighbouring fields of the same type can be exchanged
// without a compile error. The row order differs from the enum's (Basic256Sha256 is the first
// enumerator but the second row), so an id is no index here. A kSecurityPolicyCount above the
// number of rows would leave a zeroed row whose null Name and Uri the lookups would compare with.
const SecurityPolicy kPolicies[kSecurityPolicyCount] = {
    {SecurityPolicyId::Aes256_Sha256_RsaPss, "Aes256_Sha256_RsaPss",
     "http://opcfoundation.org/UA/SecurityPolicy#Aes256_Sha256_RsaPss", OaepHash::Sha256, kRsaOaepSha256Uri,
     RsaSignatureScheme::PssSha256, kRsaPssSha256Uri, kSignatureAvailable, kMinRsaBits, kMaxRsaBits, kHmacSha256Uri,
     kAes256CbcUri, kPSha256Uri, kHmacSha256Bytes, kHmacSha256Bytes, kAes256KeyBytes, kAesBlockBytes, kNonceBytes,
     kRsaSha256Uri},
    {SecurityPolicyId::Basic256Sha256, "Basic256Sha256", "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256",
     OaepHash::Sha1, kRsaOaepSha1Uri, RsaSignatureScheme::Pkcs1v15Sha256, kRsaSha256Uri, kSignatureAvailable,
     kMinRsaBits, kMaxRsaBits, kHmacSha256Uri, kAes256CbcUri, kPSha256Uri, kHmacSha256Bytes, kHmacSha256Bytes,
     kAes256KeyBytes, kAesBlockBytes, kNonceBytes, kRsaSha256Uri},
    {SecurityPolicyId::Aes128_Sha256_RsaOaep, "Aes128_Sha256_RsaOaep",
     "http://opcfoundation.org/UA/SecurityPolicy#Aes128_Sha256_RsaOaep", OaepHash::Sha1, kRsaOaepSha1Uri,
     RsaSignatureScheme::Pkcs1v15Sha256, kRsaSha256Uri, kSignatureAvailable, kMinRsaBits, kMaxRsaBits, kHmacSha256Uri,
     kAes128CbcUri, kPSha256Uri, kHmacSha256Bytes, kHmacSha256Bytes, kAes128KeyBytes, kAesBlockBytes, kNonceBytes,
     kRsaSha256Uri},
};

}  // namespace

// The first of kSecurityPolicyCount consecutive rows; the array has no end marker.
const SecurityPolicy* SecurityPolicies() noexcept { return kPolicies; }

const SecurityPolicy* FindSecurityPolicyByUri(const std::string& uri) noexcept {
  for (const SecurityPolicy& policy : kPolicies) {
    // The match is exact, case and trailing characters included.
    if (uri == policy.Uri) return &policy;
  }
  return nullptr;
}

const SecurityPolicy* FindSecurityPolicyByName(const std::string& name) noexcept {
  for (const SecurityPolicy& policy : kPolicies) {
    if (name == policy.Name) return &policy;
  }
  return nullptr;
}

const SecurityPolicy& GetSecurityPolicy(SecurityPolicyId id) noexcept {
  for (const SecurityPolicy& policy : kPolicies) {
    if (policy.Id == id) return policy;
  }
  // Each enumerator has a row, so this is reached only by a value outside the enum; a reference
  // has no null to return.
  return kPolicies[0];
}

}  // namespace ostrel::bridge::crypto
