// blockhost reads the block's outputs back exactly: every integer the block
// can write, and no rounding of anything else.
#include "extended_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "output_vector.h"

namespace {

using blockhost::FormatExtendedValue;

std::string Formatted(std::int32_t value) {
  unsigned char bytes[ostrel::output_vector::kExtendedSize];
  ostrel::EncodeExtended(value, bytes);
  return FormatExtendedValue(bytes);
}

struct RawCase {
  const char* what;
  unsigned char bytes[10];
  const char* expected;
};

// Bytes little-endian: mantissa (8 bytes), then exponent low, sign and exponent high.
const RawCase kRawCases[] = {
    {"negative zero", {0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x80}, "0"},
    {"2^63", {0, 0, 0, 0, 0, 0, 0, 0x80, 0x3e, 0x40}, "9223372036854775808"},
    {"2^64-1", {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x3e, 0x40}, "18446744073709551615"},
    {"-(2^64-1)", {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x3e, 0xc0}, "-18446744073709551615"},
    {"2^64 is beyond", {0, 0, 0, 0, 0, 0, 0, 0x80, 0x3f, 0x40}, "#403F8000000000000000"},
    {"0.5", {0, 0, 0, 0, 0, 0, 0, 0x80, 0xfe, 0x3f}, "#3FFE8000000000000000"},
    {"1.5", {0, 0, 0, 0, 0, 0, 0, 0xc0, 0xff, 0x3f}, "#3FFFC000000000000000"},
    {"infinity", {0, 0, 0, 0, 0, 0, 0, 0x80, 0xff, 0x7f}, "#7FFF8000000000000000"},
    {"NaN", {0, 0, 0, 0, 0, 0, 0, 0xc0, 0xff, 0xff}, "#FFFFC000000000000000"},
    {"denormal", {1, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00}, "#00000000000000000001"},
    {"unnormal (no integer bit)", {0, 0, 0, 0, 0, 0, 0, 0x40, 0x06, 0x40}, "#40064000000000000000"},
};

TEST(FormatExtendedValue, RawPatternsExactlyOrAsTheirBytes) {
  for (const RawCase& c : kRawCases) EXPECT_EQ(FormatExtendedValue(c.bytes), c.expected) << c.what;
}

TEST(FormatExtendedValue, EveryByteAndWordValueAndTheInt32Extremes) {
  for (std::int32_t value = -32768; value <= 65535; ++value) ASSERT_EQ(Formatted(value), std::to_string(value));
  for (std::int32_t value : {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()})
    EXPECT_EQ(Formatted(value), std::to_string(value));
}

#if defined(__x86_64__) || defined(__i386__)
TEST(FormatExtendedValue, AgreesWithTheMachinesExtendedNumbers) {
  for (const long double x : {1e18L, -123456789012345.0L, 0.25L, -7.75L, 1e30L, -18446744073709551615.0L}) {
    unsigned char bytes[10];
    std::memcpy(bytes, &x, sizeof bytes);
    const blockhost::ExtendedInteger decoded = blockhost::DecodeExtendedInteger(bytes);
    const bool whole = x == std::floor(x) && std::fabs(x) < 18446744073709551616.0L;
    ASSERT_EQ(decoded.isInteger, whole) << static_cast<double>(x);
    if (whole) {
      EXPECT_EQ(static_cast<long double>(decoded.magnitude), std::fabs(x));
      EXPECT_EQ(decoded.negative, x < 0);
    }
  }
}
#endif

}  // namespace
