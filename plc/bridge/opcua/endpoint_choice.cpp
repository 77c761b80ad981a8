#include "endpoint_choice.h"

#include "ua_tcp.h"

namespace ostrel::bridge::opcua {

namespace {

bool Offers(const EndpointDescription& endpoint, MessageSecurityMode mode, const char* policyUri) {
  return endpoint.SecurityMode == mode && endpoint.SecurityPolicyUri == policyUri;
}

// A server may list itself under several host names: the one asked for
// first, else the first it lists.
const EndpointDescription* Find(const std::vector<EndpointDescription>& endpoints, MessageSecurityMode mode,
                                const char* policyUri, const std::string& endpointUrl) {
  const EndpointDescription* found = nullptr;
  for (const EndpointDescription& endpoint : endpoints) {
    if (!Offers(endpoint, mode, policyUri)) continue;
    if (endpoint.EndpointUrl == endpointUrl) return &endpoint;
    if (found == nullptr) found = &endpoint;
  }
  return found;
}

// The policies Auto would take, as the log names them.
std::string SpokenPolicies() {
  std::string names;
  for (std::size_t p = 0; p < crypto::kSecurityPolicyCount; ++p) {
    const crypto::SecurityPolicy& policy = crypto::SecurityPolicies()[p];
    if (policy.AsymmetricSignatureAvailable) names += std::string(names.empty() ? "" : ", ") + policy.Name;
  }
  return names;
}

EndpointChoice ChooseAuto(const std::vector<EndpointDescription>& endpoints, MessageSecurityMode mode,
                          const std::string& endpointUrl) {
  EndpointChoice choice;
  for (std::size_t p = 0; p < crypto::kSecurityPolicyCount && choice.Endpoint == nullptr; ++p) {
    const crypto::SecurityPolicy& policy = crypto::SecurityPolicies()[p];
    if (!policy.AsymmetricSignatureAvailable) continue;
    choice.Endpoint = Find(endpoints, mode, policy.Uri, endpointUrl);
    choice.Policy = &policy;
  }
  if (choice.Endpoint != nullptr) return choice;
  choice.Policy = nullptr;
  choice.Why = std::string("the server offers no endpoint with ") + SecurityModeName(mode) +
               " and a policy the bridge speaks (" + SpokenPolicies() + "); it offers: " + OfferedSecurity(endpoints);
  return choice;
}

}  // namespace

const char* SecurityModeName(MessageSecurityMode mode) noexcept {
  switch (mode) {
    case MessageSecurityMode::None: return "None";
    case MessageSecurityMode::Sign: return "Sign";
    case MessageSecurityMode::SignAndEncrypt: return "SignAndEncrypt";
    case MessageSecurityMode::Invalid: break;
  }
  return "an invalid mode";
}

std::string SecurityPolicyName(const std::string& uri) {
  const std::size_t hash = uri.rfind('#');
  return hash == std::string::npos ? uri : uri.substr(hash + 1);
}

std::string OfferedSecurity(const std::vector<EndpointDescription>& endpoints) {
  std::vector<std::string> offered;
  for (const EndpointDescription& endpoint : endpoints) {
    const bool none = endpoint.SecurityMode == MessageSecurityMode::None;
    const std::string name = none && endpoint.SecurityPolicyUri == kSecurityPolicyNoneUri
                                 ? std::string("None")
                                 : SecurityPolicyName(endpoint.SecurityPolicyUri) + " " +
                                       SecurityModeName(endpoint.SecurityMode);
    bool seen = false;
    for (const std::string& earlier : offered) seen = seen || earlier == name;
    if (!seen) offered.push_back(name);
  }
  std::string text;
  for (const std::string& name : offered) text += (text.empty() ? "" : ", ") + name;
  return text.empty() ? "none at all" : text;
}

EndpointChoice ChooseEndpoint(const std::vector<EndpointDescription>& endpoints, const EndpointWanted& wanted,
                              const std::string& endpointUrl) {
  if (wanted.Mode == MessageSecurityMode::None) {
    EndpointChoice choice;
    choice.Endpoint = Find(endpoints, MessageSecurityMode::None, kSecurityPolicyNoneUri, endpointUrl);
    if (choice.Endpoint == nullptr)
      choice.Why = "the server offers no endpoint with security None (it offers: " + OfferedSecurity(endpoints) + ")";
    return choice;
  }
  if (wanted.Policy == nullptr) return ChooseAuto(endpoints, wanted.Mode, endpointUrl);
  EndpointChoice choice;
  if (!wanted.Policy->AsymmetricSignatureAvailable) {
    choice.Why = std::string("SecurityPolicy=") + wanted.Policy->Name +
                 " needs signatures this build of the bridge cannot make (RSA-PSS)";
    return choice;
  }
  choice.Endpoint = Find(endpoints, wanted.Mode, wanted.Policy->Uri, endpointUrl);
  if (choice.Endpoint != nullptr) {
    choice.Policy = wanted.Policy;
    return choice;
  }
  choice.Why = std::string("the server offers no endpoint with ") + SecurityModeName(wanted.Mode) + " and " +
               wanted.Policy->Name + "; it offers: " + OfferedSecurity(endpoints);
  return choice;
}

}  // namespace ostrel::bridge::opcua
