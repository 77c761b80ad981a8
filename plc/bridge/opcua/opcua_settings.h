#pragma once
// The keys an OPC UA PLC's [PLCn] section adds to those every PLC has:
// EndpointPath (the path of opc.tcp://host:port/path), Namespace (the URI
// that node ids naming no namespace lie in), User and Password (both empty:
// anonymous) and Security. Only Security=None is offered for now; any other
// value leaves the PLC without a connection rather than connect it with
// less security than its section asks for.
#include <cstddef>
#include <cstdint>
#include <string>

#include "../plc_protocol.h"

namespace ostrel::bridge::opcua {

constexpr std::uint16_t kDefaultOpcUaPort = 4840;

enum class SecuritySetting { None, NotOffered };

struct OpcUaSettings {
  std::string EndpointPath;  // "" or "/path"
  std::string Namespace;
  std::string User;
  std::string Password;
  std::size_t PasswordNumber = 0;  // its place among the passwords this process read; 0: none
  SecuritySetting Security = SecuritySetting::None;
  std::string SecurityAsked;  // the Security value found when NotOffered
};

OpcUaSettings ReadOpcUaSettings(SectionKeys& keys);

// The endpoint URL the Hello, GetEndpoints and CreateSession name.
std::string EndpointUrl(const std::string& host, std::uint16_t port, const std::string& endpointPath);

// The settings in one line for the log and for telling changed settings:
// never the password itself, only which of the passwords this process has
// read it is ("Password=set (#2)"), so that a changed password is a change
// and the log holds nothing to guess the password from.
std::string DescribeOpcUaSettings(const OpcUaSettings& settings);

// Why an area of a PLC whose Security is not offered is left out.
std::string SecurityNotOfferedWhy(const OpcUaSettings& settings);

}  // namespace ostrel::bridge::opcua
