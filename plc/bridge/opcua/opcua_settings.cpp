/*
 * Turns a PLC section's keys into OpcUaSettings and puts those settings back into words for the
 * log and for refusals. ReadOpcUaSettings takes the keys in turn, and ReadSecurity has to run
 * before ReadPolicy, since a policy is looked up only once the mode is known to sign. A value that
 * names nothing is also kept in SecurityAsked or PolicyNotOffered, from which the later questions
 * about a refused section are answered. The list of passwords seen is the one state kept between
 * calls.
 */
#include "opcua_settings.h"

#include <vector>

#include "ini_text.h"

namespace ostrel::bridge::opcua {

namespace {

constexpr const char* kSecurityNone = "None";
constexpr const char* kSecuritySign = "Sign";
constexpr const char* kSecuritySignAndEncrypt = "SignAndEncrypt";
constexpr const char* kPolicyAuto = "Auto";

// The passwords read so far, in order: a password's place among them stands
// for it in the settings' description. Settings are read on one thread (the
// host's, at entry 21), so the list needs no lock; a description only
// reads the number.
std::size_t PasswordNumber(const std::string& password) {
  // Entries are only ever added, so a password keeps its number while the process runs: reading
  // "a", "b", "a" gives 1, 2, 1.
  static std::vector<std::string> seen;
  for (std::size_t i = 0; i < seen.size(); ++i)
    if (seen[i] == password) return i + 1;
  seen.push_back(password);
  // The size after the push is the new password's place counted from 1, which leaves 0 free for no
  // password.
  return seen.size();
}

// "/path" whether the key says "path" or "/path".
std::string PathKey(SectionKeys& keys) {
  std::string path = keys.Take("EndpointPath");
  // Without the empty test a missing key would become "/", since path[0] of an empty string is the
  // null character and not a slash.
  if (!path.empty() && path[0] != '/') path.insert(path.begin(), '/');
  return path;
}

// "Basic256Sha256, Aes128_Sha256_RsaOaep, Aes256_Sha256_RsaPss", strongest first.
std::string PolicyNames() {
  std::string names;
  for (std::size_t p = 0; p < crypto::kSecurityPolicyCount; ++p)
    names += std::string(p == 0 ? "" : ", ") + crypto::SecurityPolicies()[p].Name;
  return names;
}

void ReadSecurity(SectionKeys& keys, OpcUaSettings& settings) {
  const std::string security = keys.Take("Security");
  // Both cases leave Security at its initial None, so a missing key means the same as
  // Security=None.
  if (security.empty() || SameName(security, kSecurityNone)) return;
  if (SameName(security, kSecuritySign)) {
    settings.Security = SecuritySetting::Sign;
  } else if (SameName(security, kSecuritySignAndEncrypt)) {
    settings.Security = SecuritySetting::SignAndEncrypt;
  } else {
    // A misspelt mode may have meant the strongest: no guess at less.
    settings.Security = SecuritySetting::NotOffered;
    // Kept so that DescribeOpcUaSettings and SecurityNotOfferedWhy can quote the text as it was
    // written.
    settings.SecurityAsked = security;
    keys.Reject("Security", security, "no connection: Security is None, Sign or SignAndEncrypt");
  }
}

// A misspelt policy is not taken for Auto, which could pick a weaker one.
void ReadPolicy(SectionKeys& keys, OpcUaSettings& settings) {
  const std::string policy = keys.Take("SecurityPolicy");
  // Policy stays null, which stands for Auto.
  if (policy.empty() || SameName(policy, kPolicyAuto)) return;
  // Under None the policy is complained of but PolicyNotOffered stays empty, so SecurityNotOffered
  // is not made true by it. A mode that was not offered has had its own complaint and gets no
  // second one.
  if (!SecuritySigns(settings)) {
    if (settings.Security == SecuritySetting::None)
      keys.Reject("SecurityPolicy", policy, "none: not used with Security=None");
    return;
  }
  for (std::size_t p = 0; p < crypto::kSecurityPolicyCount; ++p) {
    if (!SameName(policy, crypto::SecurityPolicies()[p].Name)) continue;
    settings.Policy = &crypto::SecurityPolicies()[p];
    return;
  }
  // Policy is still null here, which alone would read as Auto. Only the text in PolicyNotOffered
  // tells the two apart, so it has to be tested before Policy.
  settings.PolicyNotOffered = policy;
  keys.Reject("SecurityPolicy", policy, "no connection: SecurityPolicy is Auto or one of " + PolicyNames());
}

}  // namespace

OpcUaSettings ReadOpcUaSettings(SectionKeys& keys) {
  OpcUaSettings settings;
  settings.EndpointPath = PathKey(keys);
  settings.Namespace = keys.Take("Namespace");
  settings.User = keys.Take("User");
  settings.Password = keys.Take("Password");
  if (settings.User.empty() && !settings.Password.empty())
    keys.Reject("Password", "(not shown)", "none: anonymous (a Password without User is not used)");
  // Cleared before the numbering below, so a password without a user takes no number and is
  // described as "none".
  if (settings.User.empty()) settings.Password.clear();
  if (!settings.Password.empty()) settings.PasswordNumber = PasswordNumber(settings.Password);
  ReadSecurity(keys, settings);
  ReadPolicy(keys, settings);
  return settings;
}

std::string EndpointUrl(const std::string& host, std::uint16_t port, const std::string& endpointPath) {
  return "opc.tcp://" + host + ":" + std::to_string(port) + endpointPath;
}

const char* SecurityName(SecuritySetting security) noexcept {
  switch (security) {
    case SecuritySetting::None: return kSecurityNone;
    case SecuritySetting::Sign: return kSecuritySign;
    case SecuritySetting::SignAndEncrypt: return kSecuritySignAndEncrypt;
    case SecuritySetting::NotOffered: break;
  }
  return "not offered";
}

bool SecuritySigns(const OpcUaSettings& settings) noexcept {
  return settings.Security == SecuritySetting::Sign || settings.Security == SecuritySetting::SignAndEncrypt;
}

bool SecurityNotOffered(const OpcUaSettings& settings) noexcept {
  // Either field is enough: Security=Sign with an unknown policy counts too.
  return settings.Security == SecuritySetting::NotOffered || !settings.PolicyNotOffered.empty();
}

// Security=None describes as it always did, so that a section unchanged
// is a run unchanged.
std::string DescribeOpcUaSettings(const OpcUaSettings& settings) {
  std::string text = "EndpointPath=" + settings.EndpointPath + " Namespace=" + settings.Namespace +
                     " User=" + settings.User + " Password=";
  text += settings.Password.empty() ? "none" : "set (#" + std::to_string(settings.PasswordNumber) + ")";
  if (settings.Security == SecuritySetting::NotOffered) return text + " Security=" + settings.SecurityAsked + " (not offered)";
  text += std::string(" Security=") + SecurityName(settings.Security);
  // Under None the line ends without a SecurityPolicy part, even if the section had that key, as
  // it has no effect there.
  if (!SecuritySigns(settings)) return text;
  text += " SecurityPolicy=";
  if (!settings.PolicyNotOffered.empty()) return text + settings.PolicyNotOffered + " (not offered)";
  return text + (settings.Policy != nullptr ? settings.Policy->Name : kPolicyAuto);
}

std::string SecurityNotOfferedWhy(const OpcUaSettings& settings) {
  // Tests the same two fields as SecurityNotOffered, so the text is empty exactly when that
  // returns false; the two must be changed together.
  if (settings.Security == SecuritySetting::NotOffered)
    return "Security=" + settings.SecurityAsked + " is none of None, Sign and SignAndEncrypt";
  if (!settings.PolicyNotOffered.empty())
    return "SecurityPolicy=" + settings.PolicyNotOffered + " is neither Auto nor one of " + PolicyNames();
  return std::string();
}

}  // namespace ostrel::bridge::opcua
