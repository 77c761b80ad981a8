#pragma once
// The keys an OPC UA PLC's [PLCn] section adds to those every PLC has:
// EndpointPath (the path of opc.tcp://host:port/path), Namespace (the URI
// that node ids naming no namespace lie in), User and Password (both empty:
// anonymous), Security (None, Sign or SignAndEncrypt) and, with Sign or
// SignAndEncrypt, SecurityPolicy (one of crypto::SecurityPolicies() by name,
// or Auto: the strongest the server offers). A value of either that names
// nothing the bridge speaks leaves the PLC without a connection rather than
// connect it with less security than its section may have meant.
#include <cstddef>
#include <cstdint>
#include <string>

#include "../crypto/security_policy.h"
#include "../plc_protocol.h"

namespace ostrel::bridge::opcua {

constexpr std::uint16_t kDefaultOpcUaPort = 4840;

enum class SecuritySetting { None, Sign, SignAndEncrypt, NotOffered };

struct OpcUaSettings {
  std::string EndpointPath;  // "" or "/path"
  std::string Namespace;
  std::string User;
  std::string Password;
  std::size_t PasswordNumber = 0;  // its place among the passwords this process read; 0: none
  SecuritySetting Security = SecuritySetting::None;
  std::string SecurityAsked;  // the Security value found when NotOffered
  // With Sign or SignAndEncrypt: the policy asked for; null: Auto.
  const crypto::SecurityPolicy* Policy = nullptr;
  // A SecurityPolicy value that names no policy: the PLC is not connected.
  std::string PolicyNotOffered;
};

OpcUaSettings ReadOpcUaSettings(SectionKeys& keys);

// The endpoint URL the Hello, GetEndpoints and CreateSession name.
std::string EndpointUrl(const std::string& host, std::uint16_t port, const std::string& endpointPath);

// The settings in one line for the log and for telling changed settings:
// never the password itself, only which of the passwords this process has
// read it is ("Password=set (#2)"), so that a changed password is a change
// and the log holds nothing to guess the password from.
std::string DescribeOpcUaSettings(const OpcUaSettings& settings);

// Whether the section's security keys leave the PLC without a connection
// (a Security or SecurityPolicy value that names nothing offered), and why
// in words; its areas are left out with the same words.
bool SecurityNotOffered(const OpcUaSettings& settings) noexcept;
std::string SecurityNotOfferedWhy(const OpcUaSettings& settings);

// Whether the PLC's channel is signed (Sign or SignAndEncrypt).
bool SecuritySigns(const OpcUaSettings& settings) noexcept;
// The mode's name as the key and the log name it ("SignAndEncrypt").
const char* SecurityName(SecuritySetting security) noexcept;

}  // namespace ostrel::bridge::opcua
