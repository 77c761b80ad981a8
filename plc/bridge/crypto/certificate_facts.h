#pragma once
// What a user is told of a certificate: its subject's common name and
// organization, the ApplicationUri of its subjectAltName, and its validity
// dates, as BearSSL's decoders read them (nothing is checked here: the trust
// check is certificate_trust's).
#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::bridge::crypto {

struct CertificateFacts {
  std::string CommonName;      // empty when the subject has none (or none that reads)
  std::string Organization;
  std::string ApplicationUri;  // the first URI of the subjectAltName (none read under an RSA key of fewer than 1024 bits)
  std::int64_t NotBeforeUnix = 0;
  std::int64_t NotAfterUnix = 0;
};

// false when der is no X.509 certificate BearSSL can decode.
bool ReadCertificateFacts(const std::vector<std::uint8_t>& der, CertificateFacts& facts);

// "2026-12-25 14:03:00 UTC".
std::string UtcTimeText(std::int64_t unixSeconds);

}  // namespace ostrel::bridge::crypto
