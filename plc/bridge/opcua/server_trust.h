#pragma once
// Trust both ways between the bridge and an OPC UA server, and what the log
// says of it. The bridge trusts the server's certificate only as
// crypto::CheckServerCertificate finds it among the PKI store's trusted
// certificates (or issued by one) and sound for the endpoint; one it does
// not trust is saved in the rejected folder, and the log says in one
// sentence what to move where to trust it. The server, in turn, may refuse
// the bridge's certificate until its administrator trusts it: the log then
// names the file to give. Each is said in full the first time, briefly on
// the backoff's repeats.
#include <cstdint>
#include <string>

#include "../crypto/certificate_trust.h"
#include "pki_store.h"
#include "ua_services.h"

namespace ostrel::bridge::opcua {

// Whether a StatusCode is the server's refusal of the bridge's certificate
// (BadSecurityChecksFailed, BadCertificateUntrusted and the other
// BadCertificate codes).
bool IsCertificateRefusal(std::uint32_t status) noexcept;

class ServerTrust {
 public:
  // true, with the server's key, when the endpoint's certificate is
  // trusted for policy; false with Why().
  bool Check(PkiStore& store, const EndpointDescription& endpoint, const crypto::SecurityPolicy& policy,
             crypto::RsaPublicKey& serverKey);
  // The server's refusal of the bridge's certificate (own: its file and
  // DER), in words: in full the first time, briefly after.
  void SayRefusal(const OwnCertificate& own, std::uint32_t status);
  // A connection made: whatever was said is said in full again next time.
  void Connected() noexcept;

  const std::string& Why() const noexcept { return why_; }

 private:
  std::string Refused(PkiStore& store, const std::vector<std::uint8_t>& der, const crypto::TrustVerdict& verdict);

  std::string why_;
  std::string rejectedSaid_;  // the rejected file the log named in full last
  bool refusalSaid_ = false;
};

}  // namespace ostrel::bridge::opcua
