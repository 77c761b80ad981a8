#include "server_trust.h"

#include "../crypto/certificate_writer.h"
#include "signed_security.h"
#include "status_codes.h"

namespace ostrel::bridge::opcua {

namespace {

// What the server says when it has not (yet) trusted the certificate, as
// opposed to finding something wrong with it.
bool IsNotTrustedYet(std::uint32_t code) noexcept {
  return code == kBadSecurityChecksFailed || code == kBadCertificateUntrusted;
}

}  // namespace

bool IsCertificateRefusal(std::uint32_t status) noexcept {
  const std::uint32_t code = status & kStatusCodeMask;
  return (code >= kBadCertificateInvalid && code <= kBadCertificateIssuerRevoked) ||
         code == kBadCertificateChainIncomplete || code == kBadCertificatePolicyCheckFailed ||
         code == kBadNoValidCertificates;
}

bool ServerTrust::Check(PkiStore& store, const EndpointDescription& endpoint, const crypto::SecurityPolicy& policy,
                        crypto::RsaPublicKey& serverKey) {
  // A server may send its certificate followed by its chain: the server's
  // own comes first, and it is the one trusted, saved and named.
  const std::vector<std::uint8_t> der = LeafCertificate(BytesOf(endpoint.ServerCertificate));
  if (der.empty()) {
    why_ = "the server's endpoint with " + std::string(policy.Name) + " gives no certificate";
    return false;
  }
  const crypto::TrustVerdict verdict =
      crypto::CheckServerCertificate(der, store.Trusted(), policy, store.NowUnix(), endpoint.ServerApplicationUri);
  if (verdict.Fault == crypto::TrustFault::None) {
    serverKey = verdict.Key;
    return true;
  }
  why_ = Refused(store, der, verdict);
  return false;
}

// A certificate that is not trusted is saved for the user to trust; one
// that is trusted but unsound (expired, of another application) is refused
// in words only, as moving it would not help.
std::string ServerTrust::Refused(PkiStore& store, const std::vector<std::uint8_t>& der,
                                 const crypto::TrustVerdict& verdict) {
  const std::string fault = crypto::DescribeTrust(verdict);
  if (verdict.Fault != crypto::TrustFault::NotTrusted) return fault + ": the bridge does not connect to it";
  std::string why;
  const std::string saved = store.Reject(der, why);
  if (saved.empty())
    return fault + ", and it could not be saved in the rejected folder (" + why + "): put a copy of it (thumbprint " +
           crypto::ThumbprintText(der) + ") into " + store.TrustedFolder() + " to trust it";
  if (saved == rejectedSaid_) return "the server's certificate is still not trusted (" + saved + ")";
  rejectedSaid_ = saved;
  return "the server's certificate is not trusted (" + fault + "): move " + saved + " into " + store.TrustedFolder() +
         " to trust it";
}

void ServerTrust::SayRefusal(const OwnCertificate& own, std::uint32_t status) {
  const std::string code = DescribeStatusCode(status);
  if (refusalSaid_) {
    why_ = "the server still refuses the bridge's certificate (" + code + ")";
    return;
  }
  refusalSaid_ = true;
  const std::string file = own.Path + " (thumbprint " + crypto::ThumbprintText(own.Der) + ")";
  if (IsNotTrustedYet(status & kStatusCodeMask)) {
    why_ = "the server does not trust the bridge's certificate yet (" + code + "): give its administrator the file " +
           file + " to trust";
  } else {
    why_ = "the server refuses the bridge's certificate " + file + " (" + code + ")";
  }
}

void ServerTrust::Connected() noexcept {
  rejectedSaid_.clear();
  refusalSaid_ = false;
}

}  // namespace ostrel::bridge::opcua
