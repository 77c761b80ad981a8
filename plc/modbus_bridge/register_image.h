#pragma once
// The PLC memory image as the bridge fills it: register n at bytes 2n and
// 2n+1, high byte first, which is the order the registers arrive in. The
// block's word lines then read registers as signed 16-bit values and its byte
// lines read their halves.
#include <cstddef>
#include <cstdint>

#include "plc_image.h"

namespace ostrel::modbus {

// Registers whose bytes lie inside the image: 0..32767.
constexpr std::size_t kImageRegisters = kPlcImageSize / 2;

constexpr std::size_t ImageOffsetOf(std::uint16_t reg) noexcept { return std::size_t{reg} * 2; }

// Copies quantity registers (2 bytes each, high byte first) for registers
// first.. into image; registers beyond the image are left out. Returns the
// registers stored.
std::size_t StoreRegisters(std::uint8_t (&image)[kPlcImageSize], std::uint16_t first,
                           const std::uint8_t* registerBytes, std::size_t quantity) noexcept;

}  // namespace ostrel::modbus
