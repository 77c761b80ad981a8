#pragma once
// Which of the endpoints a server's GetEndpoints lists the bridge connects
// to: the one of the security mode the PLC's section asks for and of its
// policy (for SecurityPolicy=Auto the strongest of crypto::SecurityPolicies()
// that the server offers for the mode and the bridge can sign with), the
// one of the endpoint URL asked for where the server lists several. None
// that fits: why in one sentence, with what the server offers instead.
#include <string>
#include <vector>

#include "../crypto/security_policy.h"
#include "ua_services.h"

namespace ostrel::bridge::opcua {

struct EndpointWanted {
  MessageSecurityMode Mode = MessageSecurityMode::None;
  const crypto::SecurityPolicy* Policy = nullptr;  // with Sign or SignAndEncrypt; null: Auto
};

struct EndpointChoice {
  const EndpointDescription* Endpoint = nullptr;   // into the list given; null: none fits
  const crypto::SecurityPolicy* Policy = nullptr;  // the endpoint's; null under security None
  std::string Why;                                 // when none fits
};

EndpointChoice ChooseEndpoint(const std::vector<EndpointDescription>& endpoints, const EndpointWanted& wanted,
                              const std::string& endpointUrl);

// "SignAndEncrypt" as the keys and the log name a mode.
const char* SecurityModeName(MessageSecurityMode mode) noexcept;
// "Basic256Sha256" from a policy's URI.
std::string SecurityPolicyName(const std::string& uri);
// What the endpoints offer, each mode and policy once: "None, Basic256Sha256
// Sign, Basic256Sha256 SignAndEncrypt"; "none at all" for an empty list.
std::string OfferedSecurity(const std::vector<EndpointDescription>& endpoints);

}  // namespace ostrel::bridge::opcua
