#include "opcua_settings.h"

#include <vector>

#include "ini_text.h"

namespace ostrel::bridge::opcua {

namespace {

constexpr const char* kSecurityNone = "None";
constexpr const char* kLaterSecurity = "Sign and SignAndEncrypt come with a later release";

// The passwords read so far, in order: a password's place among them stands
// for it in the settings' description. Settings are read on one thread (the
// host's, at entry 21), so the list needs no lock; a description only
// reads the number.
std::size_t PasswordNumber(const std::string& password) {
  static std::vector<std::string> seen;
  for (std::size_t i = 0; i < seen.size(); ++i)
    if (seen[i] == password) return i + 1;
  seen.push_back(password);
  return seen.size();
}

// "/path" whether the key says "path" or "/path".
std::string PathKey(SectionKeys& keys) {
  std::string path = keys.Take("EndpointPath");
  if (!path.empty() && path[0] != '/') path.insert(path.begin(), '/');
  return path;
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
  if (settings.User.empty()) settings.Password.clear();
  if (!settings.Password.empty()) settings.PasswordNumber = PasswordNumber(settings.Password);
  const std::string security = keys.Take("Security");
  if (!security.empty() && !SameName(security, kSecurityNone)) {
    settings.Security = SecuritySetting::NotOffered;
    settings.SecurityAsked = security;
    keys.Reject("Security", security,
                std::string("no connection: this release offers Security=None only; ") + kLaterSecurity);
  }
  return settings;
}

std::string EndpointUrl(const std::string& host, std::uint16_t port, const std::string& endpointPath) {
  return "opc.tcp://" + host + ":" + std::to_string(port) + endpointPath;
}

std::string DescribeOpcUaSettings(const OpcUaSettings& settings) {
  std::string text = "EndpointPath=" + settings.EndpointPath + " Namespace=" + settings.Namespace +
                     " User=" + settings.User + " Password=";
  text += settings.Password.empty() ? "none" : "set (#" + std::to_string(settings.PasswordNumber) + ")";
  text += " Security=" + (settings.Security == SecuritySetting::None ? std::string(kSecurityNone)
                                                                      : settings.SecurityAsked + " (not offered)");
  return text;
}

std::string SecurityNotOfferedWhy(const OpcUaSettings& settings) {
  return "Security=" + settings.SecurityAsked + " is not offered by this release (None only; " + kLaterSecurity + ")";
}

}  // namespace ostrel::bridge::opcua
