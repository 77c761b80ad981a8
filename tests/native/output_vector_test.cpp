#include "output_vector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace ov = ostrel::output_vector;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Encoded(std::int32_t value) {
  unsigned char bytes[ov::kExtendedSize];
  ostrel::EncodeExtended(value, bytes);
  return Bytes(bytes, bytes + ov::kExtendedSize);
}

TEST(EncodeExtended, KnownX87Patterns) {
  EXPECT_EQ(Encoded(0), Bytes(10, 0));
  EXPECT_EQ(Encoded(255), (Bytes{0, 0, 0, 0, 0, 0, 0, 0xff, 0x06, 0x40}));
  EXPECT_EQ(Encoded(-2), (Bytes{0, 0, 0, 0, 0, 0, 0, 0x80, 0x00, 0xc0}));
  EXPECT_EQ(Encoded(-32768), (Bytes{0, 0, 0, 0, 0, 0, 0, 0x80, 0x0e, 0xc0}));
  EXPECT_EQ(Encoded(1), (Bytes{0, 0, 0, 0, 0, 0, 0, 0x80, 0xff, 0x3f}));
}

#if defined(__x86_64__) || defined(__i386__)
// Where long double is the x87 format, its first 10 bytes are the reference.
TEST(EncodeExtended, MatchesTheMachinesExtendedForEveryWordAndByteValue) {
  for (std::int32_t value : {INT32_MIN, INT32_MAX, -1, 65535, 4660})
    ASSERT_EQ(Encoded(value), [&] {
      long double x = value;
      Bytes bytes(ov::kExtendedSize);
      std::memcpy(bytes.data(), &x, ov::kExtendedSize);
      return bytes;
    }()) << value;
  for (std::int32_t value = -32768; value <= 65535; ++value) {
    long double x = value;
    unsigned char expected[ov::kExtendedSize];
    std::memcpy(expected, &x, ov::kExtendedSize);
    unsigned char actual[ov::kExtendedSize];
    ostrel::EncodeExtended(value, actual);
    ASSERT_EQ(std::memcmp(actual, expected, ov::kExtendedSize), 0) << value;
  }
}
#endif

TEST(StoreOutput, WritesTenBytesAtItsSlotOnly) {
  Bytes outputs(5 * ov::kExtendedSize, 0xEE);
  ostrel::StoreOutput(outputs.data(), 2, 255);
  const Bytes expected255 = Encoded(255);
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    if (i >= 20 && i < 30) EXPECT_EQ(outputs[i], expected255[i - 20]);
    else EXPECT_EQ(outputs[i], 0xEE) << i;
  }
}

}  // namespace
