#pragma once
// Our application instance certificate, as OPC UA asks of a client's: X.509
// v3, self-signed with SHA256withRSA over an RSA key of 2048 bits, the
// subject's CommonName and Organization, the ApplicationUri (and the host's
// DNS names) in the subjectAltName, basicConstraints saying it is no CA,
// keyUsage for signatures and key and data encipherment (and certificate
// signing, which a self-signed certificate needs to sign itself), and
// extendedKeyUsage for a client and a server. The DER is written here;
// the key and the signature are BearSSL's.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "security_random.h"
#include "security_rsa.h"
#include "user_token_crypto.h"

namespace ostrel::bridge::crypto {

struct CertificateRequest {
  std::string CommonName;
  std::string Organization;
  std::string ApplicationUri;
  std::vector<std::string> DnsNames;
  std::int64_t NotBeforeUnix = 0;  // seconds since 1970, UTC
  std::uint32_t ValidDays = 0;
};

struct ApplicationCertificate {
  std::vector<std::uint8_t> Der;
  std::vector<std::uint8_t> PrivateKeyDer;  // PKCS#8
  RsaPrivateKey Key;
};

enum class CertificateFault { None, NoRandom, KeyGeneration, NameMissing, UriMissing, NotAscii, TooLong, Dates, Signing };
const char* DescribeCertificateFault(CertificateFault fault) noexcept;

// A new key of kApplicationKeyBits and the certificate over it.
CertificateFault MakeApplicationCertificate(const CertificateRequest& request, RandomSource& random,
                                            ApplicationCertificate& certificate);

// The certificate over a key already made; the serial number comes from
// generator.
CertificateFault WriteSelfSignedCertificate(const CertificateRequest& request, const RsaPrivateKey& key,
                                            SeededGenerator& generator, std::vector<std::uint8_t>& der);

// SHA-1 of the DER, as OPC UA names a certificate, and its hex text.
constexpr std::size_t kThumbprintBytes = 20;
std::array<std::uint8_t, kThumbprintBytes> CertificateThumbprint(const std::vector<std::uint8_t>& der) noexcept;
std::string ThumbprintText(const std::vector<std::uint8_t>& der);

}  // namespace ostrel::bridge::crypto
