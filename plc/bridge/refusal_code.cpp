#include "refusal_code.h"

#include <cstdio>

namespace ostrel::bridge {

std::string CodeNumbers(std::uint16_t code) {
  // A code that fits a byte (most are) reads best with two hex digits.
  constexpr std::uint16_t kByteMax = 0xFF;
  const int asWord = static_cast<std::int16_t>(code);
  char text[24];
  std::snprintf(text, sizeof text, code <= kByteMax ? "%d, 0x%02X" : "%d, 0x%04X", asWord, static_cast<unsigned>(code));
  return text;
}

}  // namespace ostrel::bridge
