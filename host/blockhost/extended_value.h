#pragma once
// Reads the host's 80-bit extended output values back exactly. long double is
// never used: its size and format differ between the native and the Win32 build.
#include <cstddef>
#include <cstdint>
#include <string>

namespace blockhost {

constexpr std::size_t kExtendedValueSize = 10;

struct ExtendedInteger {
  bool isInteger = false;  // a finite whole number whose magnitude is below 2^64
  bool negative = false;   // never set for zero
  std::uint64_t magnitude = 0;
};

// Decodes 10 little-endian bytes: 64-bit mantissa with explicit integer bit, then sign and 15-bit exponent.
ExtendedInteger DecodeExtendedInteger(const unsigned char* bytes) noexcept;

// The value as exact decimal text; anything that is not such an integer (a
// fraction, infinity, NaN, an unnormal) as '#' and the 10 bytes in hexadecimal,
// most significant first, so that no value is ever shown rounded.
std::string FormatExtendedValue(const unsigned char* bytes);

}  // namespace blockhost
