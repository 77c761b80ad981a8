// The server certificate's trust check on any bytes a server could send as
// its certificate: BearSSL's X.509 decoding and chain check, and our reading
// of what they found (the key, the subjectAltName's URI). The input is the
// certificate's DER; it is checked untrusted, trusted as itself, and as the
// only trusted certificate for another certificate. Checked: nothing
// untrusted is ever accepted, and what is accepted keeps to the policy's key
// sizes and names the endpoint's URI. The seeds: our own certificate, and a
// self-signed one, a CA and one it issued, made by Python's cryptography.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "certificate_extensions.h"
#include "certificate_trust.h"
#include "security_rsa.h"

namespace crypto = ostrel::bridge::crypto;

namespace {

constexpr std::int64_t kNow = 1780272000;  // 2026-06-01, within the seeds' dates
const char* kUri = "urn:peer:server";

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz_certificate_trust: %s\n", what);
  std::abort();
}

// The spans read lie within the certificate, and a critical flag read is
// a BOOLEAN's one value byte.
void CheckLayout(const std::vector<std::uint8_t>& der) {
  crypto::CertificateLayout layout;
  if (!crypto::ReadCertificateLayout(der, layout)) {
    Check(layout.Extensions.empty(), "a refused certificate left extensions behind");
    return;
  }
  Check(layout.Issuer.Size >= 2 && layout.Issuer.Offset + layout.Issuer.Size <= der.size(), "the issuer outside");
  for (const crypto::CertificateExtension& extension : layout.Extensions) {
    Check(extension.Value.Offset + extension.Value.Size <= der.size(), "an extension's value outside");
    if (extension.CriticalWritten) {
      Check(extension.CriticalValueAt >= 2 && extension.CriticalValueAt < der.size() &&
                der[extension.CriticalValueAt - 2] == 0x01 && der[extension.CriticalValueAt - 1] == 0x01,
            "a critical flag that is no BOOLEAN");
    }
    std::vector<std::vector<std::uint8_t>> purposes;
    const bool read = crypto::ReadExtendedKeyUsage(der.data() + extension.Value.Offset, extension.Value.Size, purposes);
    Check(read != purposes.empty(), "purposes without a reading");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> der(data, data + size);
  CheckLayout(der);
  const crypto::SecurityPolicy& policy = crypto::GetSecurityPolicy(crypto::SecurityPolicyId::Basic256Sha256);

  const crypto::TrustVerdict untrusted = crypto::CheckServerCertificate(der, {}, policy, kNow, kUri);
  Check(untrusted.Fault != crypto::TrustFault::None, "a certificate trusted by no one was accepted");

  const crypto::TrustVerdict itself = crypto::CheckServerCertificate(der, {der}, policy, kNow, kUri);
  Check(!crypto::DescribeTrust(itself).empty(), "a verdict without words");
  if (itself.Fault == crypto::TrustFault::None) {
    Check(itself.Key.Bits() >= policy.MinAsymmetricKeyBits && itself.Key.Bits() <= policy.MaxAsymmetricKeyBits,
          "an accepted key outside the policy's sizes");
    Check(itself.ApplicationUri == kUri, "an accepted certificate for another URI");
  }

  // As the trusted one for a certificate it is not: only a CA may vouch, and
  // then by signature; a plain byte string vouches for nothing.
  const std::vector<std::uint8_t> other(der.begin(), der.begin() + static_cast<std::ptrdiff_t>(size / 2));
  const crypto::TrustVerdict vouched = crypto::CheckServerCertificate(other, {der}, policy, kNow, kUri);
  Check(vouched.Fault != crypto::TrustFault::None || other == der, "half a certificate was accepted");

  crypto::RsaPublicKey key;
  if (crypto::ReadCertificateKey(der, key) && itself.Fault == crypto::TrustFault::None)
    Check(key.Modulus == itself.Key.Modulus, "the accepted key is not the certificate's");
  crypto::RsaPrivateKey privateKey;
  crypto::DecodePrivateKey(der, privateKey);
  return 0;
}
