#pragma once
// The keys an S7 PLC's [PLCn] section and its [AreaN] sections add to those
// every PLC has. Numbers follow the suite's integer rule (decimal, or
// hexadecimal after "$" or "0x"); a value that does not convert or lies
// outside its range is rejected, logged, and the default is used.
#include <cstdint>
#include <string>

#include "iso_frame.h"
#include "plc_protocol.h"
#include "read_plan.h"

namespace ostrel::bridge::s7 {

// The remote TSAP's high byte: which kind of connection the PLC is asked for.
enum class ConnectionType : std::uint8_t { PG = 1, OP = 2, Basic = 3 };

constexpr std::uint16_t kDefaultPort = 102;
constexpr std::uint16_t kDefaultLocalTsap = 0x0100;
constexpr std::uint8_t kDefaultRack = 0;
constexpr std::uint8_t kDefaultSlot = 2;
// The remote TSAP's low byte holds the rack in its upper three bits and the
// slot in its lower five.
constexpr int kMaxRack = 7;
constexpr int kMaxSlot = 31;
constexpr std::uint16_t kSlotsPerRack = 32;

constexpr std::uint16_t RemoteTsapOf(ConnectionType type, std::uint8_t rack, std::uint8_t slot) noexcept {
  return static_cast<std::uint16_t>(static_cast<unsigned>(type) << 8 | (rack * kSlotsPerRack + slot));
}

struct S7PlcSettings {
  std::uint8_t Rack = kDefaultRack;
  std::uint8_t Slot = kDefaultSlot;
  ConnectionType Type = ConnectionType::PG;
  // What the connection request names: from the keys above unless
  // LocalTsap or RemoteTsap set them outright.
  Tsaps Endpoints{kDefaultLocalTsap, RemoteTsapOf(ConnectionType::PG, kDefaultRack, kDefaultSlot)};
};

// Rack, Slot, ConnectionType, LocalTsap, RemoteTsap.
S7PlcSettings ReadPlcSettings(SectionKeys& keys);

// Area, DB, Start, Count, ImageOffset; false, with why, when they name no area.
bool ReadAreaSettings(SectionKeys& keys, S7Area& area, std::string& why);

std::string DescribePlcSettings(const S7PlcSettings& settings);
// The area in S7 notation: "QB0..15", "DB10.DBB0..99".
std::string DescribeS7Area(const S7Area& area);

}  // namespace ostrel::bridge::s7
