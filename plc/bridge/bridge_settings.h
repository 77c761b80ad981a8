#pragma once
// The bridge's settings: which server, which parts of its tables, how the
// bridge polls and how long it waits. They come from OSL_S7AG.ini beside the
// library: section [Modbus], and the areas in sections [Area1]..[Area16];
// every key is optional and a value that does not convert, or lies outside its
// range, falls back to the default. Numbers follow the suite's integer rule
// (decimal, or hexadecimal after "$" or "0x").
#include <cstdint>
#include <string>
#include <vector>

#include "poll_area.h"

namespace ostrel::bridge {

// A range of holding registers, as FirstRegister/RegisterCount give it.
struct RegisterRange {
  std::uint16_t First = 0;
  std::uint16_t Count = 0;
};

constexpr const char* kSettingsFileName = "OSL_S7AG.ini";
constexpr const char* kSettingsSection = "Modbus";
constexpr const char* kDefaultLogFileName = "OSL_S7AG.log";

enum class PollMode : std::uint8_t {
  Cyclic,  // a thread of the bridge polls; entry 36 hands out the newest image
  Step,    // one refresh per entry-36 call, on the host's thread
};

struct BridgeSettings {
  // A numeric IPv4 address or a host name (resolved when a run starts).
  std::string Host = "127.0.0.1";
  // 502 is the protocol's port, but it is privileged on most Unix systems,
  // where soft PLCs commonly listen on 1502.
  std::uint16_t Port = 1502;
  std::uint8_t UnitId = 1;
  // The holding registers of FirstRegister/RegisterCount; the range never
  // reaches past the image. It is the one area when no [AreaN] section exists.
  RegisterRange Range{0, 100};
  // What is read each cycle (or step), and left out of it.
  std::vector<PollArea> Areas;
  std::vector<LeftOutArea> LeftOut;
  // The longest one cycle (or step) waits for the server, connecting included.
  std::uint32_t TimeoutMs = 200;
  // After a failure the next connection attempt waits ReconnectMs, doubling
  // with every further failure up to ReconnectMaxMs.
  std::uint32_t ReconnectMs = 200;
  std::uint32_t ReconnectMaxMs = 5000;
  PollMode Mode = PollMode::Cyclic;
  // Start-to-start time of the poll cycles; 0 polls back to back.
  std::uint32_t CycleMs = 10;
  // Image byte of the link-status record; negative: none.
  long StatusOffset = -1;
  // The log's file name as given (kDefaultLogFileName when the key is
  // missing); empty: no log.
  std::string LogFile = kDefaultLogFileName;

  bool operator==(const BridgeSettings& other) const;
  bool operator!=(const BridgeSettings& other) const { return !(*this == other); }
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
  std::string Mode;
  std::string CycleMs;
  std::string StatusOffset;
  bool HasLogFile = false;  // the key exists (an empty value turns the log off)
  std::string LogFile;
  AreaText Areas[kMaxAreas];
};

BridgeSettings SettingsFromText(const SettingsText& text);

// One line naming the settings in effect, for the log.
std::string DescribeSettings(const BridgeSettings& settings);

}  // namespace ostrel::bridge
