#include "protocol_factory.h"

#include "ini_text.h"
#include "modbus_protocol.h"

namespace ostrel::bridge {

namespace {

struct ProtocolEntry {
  const char* Name;
  std::unique_ptr<PlcProtocol> (*Make)();
};

constexpr ProtocolEntry kProtocols[] = {
    {kModbusProtocolName, MakeModbusProtocol},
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

std::string CanonicalProtocolName(const std::string& name) {
  const ProtocolEntry* entry = EntryNamed(name);
  return entry != nullptr ? entry->Name : name;
}

}  // namespace ostrel::bridge
