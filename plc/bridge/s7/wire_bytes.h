#pragma once
// S7 communication and its transport send every number high byte first.
#include <cstdint>

namespace ostrel::bridge::s7 {

inline std::uint16_t ReadWord(const std::uint8_t* at) noexcept {
  return static_cast<std::uint16_t>(at[0] << 8 | at[1]);
}

inline void PutWord(std::uint8_t* at, std::uint16_t value) noexcept {
  at[0] = static_cast<std::uint8_t>(value >> 8);
  at[1] = static_cast<std::uint8_t>(value & 0xFF);
}

}  // namespace ostrel::bridge::s7
