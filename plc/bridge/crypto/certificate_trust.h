#pragma once
// Whether a server's certificate may be trusted for a secure channel: it is
// one of the trusted certificates, or is issued (its signature verified) by
// a trusted CA certificate; it is within its validity dates at the time
// given; its RSA key keeps to the policy's sizes; its keyUsage, if it has
// one, allows signatures and key encipherment (the server signs with the
// key, and the client encrypts to it); and its subjectAltName
// holds the ApplicationUri the endpoint names; and its extendedKeyUsage, if
// it is critical, names serverAuth. X.509 decoding and the chain check are
// BearSSL's (br_x509_decoder, br_x509_minimal); the one critical extension
// BearSSL does not process, extendedKeyUsage, is read here
// (certificate_extensions.h). Each failure says in words what is wrong;
// nothing here passes one over.
#include <cstdint>
#include <string>
#include <vector>

#include "security_policy.h"
#include "security_rsa.h"

namespace ostrel::bridge::crypto {

enum class TrustFault {
  None,
  Unreadable,
  NotRsa,
  KeyTooSmall,
  KeyTooLarge,
  OutsideValidity,
  NotTrusted,
  SignatureWrong,
  UnknownCriticalExtension,
  UriMissing,
  UriMismatch,
  KeyUsage,
  ExtendedKeyUsage,
};

struct TrustVerdict {
  TrustFault Fault = TrustFault::None;
  int DecoderError = 0;        // BearSSL's BR_ERR_X509_* where it said more
  std::size_t KeyBits = 0;
  std::string ApplicationUri;  // as the certificate has it
  RsaPublicKey Key;            // the server's, for the channel
};

// The RSA key of a certificate, decoded but not checked; false when it
// cannot be read or holds no RSA key.
bool ReadCertificateKey(const std::vector<std::uint8_t>& der, RsaPublicKey& key);

// One sentence for the log: what is wrong with the server's certificate.
std::string DescribeTrust(const TrustVerdict& verdict);

// trustedDer: the trusted certificates (DER); one that cannot be read is
// left out, as it could vouch for nothing. nowUnix: seconds since 1970, UTC.
TrustVerdict CheckServerCertificate(const std::vector<std::uint8_t>& serverDer,
                                    const std::vector<std::vector<std::uint8_t>>& trustedDer,
                                    const SecurityPolicy& policy, std::int64_t nowUnix,
                                    const std::string& endpointApplicationUri);

}  // namespace ostrel::bridge::crypto
