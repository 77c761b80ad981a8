#pragma once
// How a register range is split into read requests: as few as the protocol
// allows, each of at most kMaxRegistersPerRead registers, in register order.
#include <cstdint>

#include "modbus_frame.h"

namespace ostrel::modbus {

struct RegisterRange {
  std::uint16_t First = 0;
  std::uint16_t Count = 0;
};

constexpr int ReadCount(RegisterRange range) noexcept {
  return (range.Count + kMaxRegistersPerRead - 1) / kMaxRegistersPerRead;
}

// The part of the range that request index (0-based, below ReadCount) reads.
constexpr RegisterRange ReadAt(RegisterRange range, int index) noexcept {
  const int done = index * kMaxRegistersPerRead;
  const int left = range.Count - done;
  return RegisterRange{static_cast<std::uint16_t>(range.First + done),
                       static_cast<std::uint16_t>(left < kMaxRegistersPerRead ? left : kMaxRegistersPerRead)};
}

}  // namespace ostrel::modbus
