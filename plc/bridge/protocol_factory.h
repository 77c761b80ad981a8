#pragma once
// The protocols the bridge speaks, by the name a [PLCn] section's Protocol=
// gives them. A new protocol is one line in protocol_factory.cpp's table.
#include <memory>
#include <string>
#include <vector>

#include "plc_protocol.h"

namespace ostrel::bridge {

// The name a PLC has without Protocol=.
constexpr const char* kDefaultProtocolName = "ModbusTcp";

// A fresh protocol for the name (compared without regard to case); null when
// no protocol has that name.
std::unique_ptr<PlcProtocol> MakeProtocol(const std::string& name);
// The names known, for the log: "ModbusTcp, S7, OpcUa".
std::string KnownProtocolNames();
// The names known, as the table spells them.
std::vector<std::string> ProtocolNames();
// The known name nearest to an unknown one ("Modbus/TCP": ModbusTcp), or empty.
std::string NearestProtocolName(const std::string& name);
// The name as the table spells it (for a name MakeProtocol knows).
std::string CanonicalProtocolName(const std::string& name);

}  // namespace ostrel::bridge
