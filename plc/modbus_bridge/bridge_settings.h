#pragma once
// The bridge's settings: which server, which registers, how long a step may
// wait. They come from OSL_S7AG.ini beside the library, section [Modbus];
// every key is optional and a value that does not convert, or lies outside its
// range, falls back to the default. Numbers follow the suite's integer rule
// (decimal, or hexadecimal after "$" or "0x").
#include <cstdint>
#include <string>

#include "read_plan.h"

namespace ostrel::modbus {

constexpr const char* kSettingsFileName = "OSL_S7AG.ini";
constexpr const char* kSettingsSection = "Modbus";

struct BridgeSettings {
  // A numeric IPv4 address or a host name (resolved when a run starts).
  std::string Host = "127.0.0.1";
  // 502 is the protocol's port, but it is privileged on most Unix systems,
  // where soft PLCs commonly listen on 1502.
  std::uint16_t Port = 1502;
  std::uint8_t UnitId = 1;
  // Mirrored registers; the range never reaches past the image.
  RegisterRange Range{0, 100};
  // The longest a step waits for the server, connecting included.
  std::uint32_t TimeoutMs = 200;
  // After a failure the next connection attempt waits ReconnectMs, doubling
  // with every further failure up to ReconnectMaxMs.
  std::uint32_t ReconnectMs = 200;
  std::uint32_t ReconnectMaxMs = 5000;
};

// The keys' raw values as the file holds them; empty when missing.
struct SettingsText {
  std::string Host;
  std::string Port;
  std::string UnitId;
  std::string FirstRegister;
  std::string RegisterCount;
  std::string TimeoutMs;
  std::string ReconnectMs;
  std::string ReconnectMaxMs;
};

BridgeSettings SettingsFromText(const SettingsText& text);

}  // namespace ostrel::modbus
