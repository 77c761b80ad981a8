#pragma once
// The parts of an X.509 certificate that BearSSL's chain check leaves to
// us: where its issuer name and its extensions lie in the DER, each
// extension's critical flag, and an extendedKeyUsage's purposes. The
// certificate is outside input: the reading is strict DER (definite,
// minimal lengths, nothing left over), bounds-checked at every step, and
// anything else is a plain false. Everything else about a certificate is
// BearSSL's to decode.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrel::bridge::crypto {

// A run of bytes within the DER that was read.
struct DerSpan {
  std::size_t Offset = 0;
  std::size_t Size = 0;
};

struct CertificateExtension {
  std::vector<std::uint8_t> Oid;  // extnID's contents, as DER writes them
  bool Critical = false;          // as BearSSL reads it: any nonzero value
  bool CriticalWritten = false;   // the BOOLEAN is there (DEFAULT FALSE may leave it out)
  std::size_t CriticalValueAt = 0;  // the BOOLEAN's one value byte, when written
  DerSpan Value;                  // extnValue's contents
};

struct CertificateLayout {
  DerSpan Issuer;  // the issuer Name with its tag and length, as BearSSL hashes it
  std::vector<CertificateExtension> Extensions;
};

// false when the bytes are not exactly one certificate in DER.
bool ReadCertificateLayout(const std::vector<std::uint8_t>& der, CertificateLayout& layout);

// The KeyPurposeIds (each OID's contents) of an extendedKeyUsage value;
// false when it is not a SEQUENCE of at least one OID and nothing else.
bool ReadExtendedKeyUsage(const std::uint8_t* value, std::size_t size,
                          std::vector<std::vector<std::uint8_t>>& purposes);

}  // namespace ostrel::bridge::crypto
