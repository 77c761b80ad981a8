#include "protocol_factory.h"

#include "ini_text.h"
#include "modbus_protocol.h"
#include "opcua_protocol.h"
#include "s7_protocol.h"
#include "settings_keys.h"

namespace ostrel::bridge {

namespace {

struct ProtocolEntry {
  const char* Name;
  std::unique_ptr<PlcProtocol> (*Make)();
};

constexpr ProtocolEntry kProtocols[] = {
    {kModbusProtocolName, MakeModbusProtocol},
    {s7::kS7ProtocolName, s7::MakeS7Protocol},
    {opcua::kOpcUaProtocolName, opcua::MakeOpcUaProtocol},
};

const ProtocolEntry* EntryNamed(const std::string& name) {
  for (const ProtocolEntry& entry : kProtocols) {
    if (SameName(name, entry.Name)) return &entry;
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<PlcProtocol> MakeProtocol(const std::string& name) {
  const ProtocolEntry* entry = EntryNamed(name);
  return entry != nullptr ? entry->Make() : nullptr;
}

std::string KnownProtocolNames() {
  std::string names;
  for (const ProtocolEntry& entry : kProtocols) names += (names.empty() ? "" : ", ") + std::string(entry.Name);
  return names;
}

std::vector<std::string> ProtocolNames() {
  std::vector<std::string> names;
  for (const ProtocolEntry& entry : kProtocols) names.emplace_back(entry.Name);
  return names;
}

std::string NearestProtocolName(const std::string& name) { return NearestName(name, ProtocolNames()); }

std::string CanonicalProtocolName(const std::string& name) {
  const ProtocolEntry* entry = EntryNamed(name);
  return entry != nullptr ? entry->Name : name;
}

}  // namespace ostrel::bridge
