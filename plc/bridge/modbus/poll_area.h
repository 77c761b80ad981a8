#pragma once
// The parts of a Modbus server's tables that the bridge reads each cycle, and
// where their values land in the PLC memory image. Register First+i of the
// holding or input registers lands at bytes ImageOffset+2i (high byte) and
// ImageOffset+2i+1; bit First+i of the coils or discrete inputs lands in byte
// ImageOffset + i/8 as the value 1 << (i mod 8), which is the order in which
// the protocol packs bits, so a reply's bytes are copied as they are.
#include <cstddef>
#include <cstdint>
#include <string>

#include "modbus_frame.h"

namespace ostrel::bridge {

enum class ModbusTable : std::uint8_t { Holding, Input, Coils, Discrete };

struct PollArea {
  ModbusTable Table = ModbusTable::Holding;
  std::uint16_t First = 0;
  std::uint16_t Count = 0;  // at least 1
  std::uint32_t ImageOffset = 0;

  bool operator==(const PollArea& other) const noexcept {
    return Table == other.Table && First == other.First && Count == other.Count && ImageOffset == other.ImageOffset;
  }
};

constexpr std::uint8_t FunctionOf(ModbusTable table) noexcept {
  switch (table) {
    case ModbusTable::Input: return kReadInputRegisters;
    case ModbusTable::Coils: return kReadCoils;
    case ModbusTable::Discrete: return kReadDiscreteInputs;
    case ModbusTable::Holding: break;
  }
  return kReadHoldingRegisters;
}

constexpr std::uint16_t MaxPerRead(ModbusTable table) noexcept {
  return ReadsBits(FunctionOf(table)) ? kMaxBitsPerRead : kMaxRegistersPerRead;
}

// Image bytes the area fills.
constexpr std::size_t ImageBytesOf(const PollArea& area) noexcept {
  return DataBytesOf(FunctionOf(area.Table), area.Count);
}

constexpr int ReadCountOf(const PollArea& area) noexcept {
  return (area.Count + MaxPerRead(area.Table) - 1) / MaxPerRead(area.Table);
}

// The items that read index (0-based, below ReadCountOf) takes: its first
// item, how many, and the image byte its data starts at. Bit reads start at
// multiples of kMaxBitsPerRead, which is a whole number of bytes.
struct AreaRead {
  std::uint16_t First = 0;
  std::uint16_t Quantity = 0;
  std::uint32_t ImageOffset = 0;
};
AreaRead AreaReadAt(const PollArea& area, int index) noexcept;

// Holding registers first..first+count-1 where FirstRegister/RegisterCount
// put them: register n at bytes 2n and 2n+1.
constexpr PollArea HoldingAreaOf(std::uint16_t first, std::uint16_t count) noexcept {
  return PollArea{ModbusTable::Holding, first, count, std::uint32_t{first} * 2};
}

const char* TableName(ModbusTable table) noexcept;
bool TableNamed(const std::string& name, ModbusTable& table) noexcept;

}  // namespace ostrel::bridge
