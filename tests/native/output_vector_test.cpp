#include "output_vector.h"

#include <gtest/gtest.h>

#include <cstdint>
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

Bytes EncodedBitwise(std::int32_t value) {
  unsigned char bytes[ov::kExtendedSize];
  ostrel::EncodeExtendedBitwise(value, bytes);
  return Bytes(bytes, bytes + ov::kExtendedSize);
}

struct PatternCase {
  std::int32_t value;
  Bytes bytes;
};

// Both encodings, whichever one EncodeExtended picks on this machine.
TEST(EncodeExtended, KnownX87Patterns) {
  const PatternCase cases[] = {
      {0, Bytes(10, 0)},
      {1, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xff, 0x3f}},
      {255, {0, 0, 0, 0, 0, 0, 0, 0xff, 0x06, 0x40}},
      {-2, {0, 0, 0, 0, 0, 0, 0, 0x80, 0x00, 0xc0}},
      {-32768, {0, 0, 0, 0, 0, 0, 0, 0x80, 0x0e, 0xc0}},
      {INT32_MAX, {0, 0, 0, 0, 0xfe, 0xff, 0xff, 0xff, 0x1d, 0x40}},
      {INT32_MIN, {0, 0, 0, 0, 0, 0, 0, 0x80, 0x1e, 0xc0}},
  };
  for (const PatternCase& c : cases) {
    EXPECT_EQ(Encoded(c.value), c.bytes) << c.value;
    EXPECT_EQ(EncodedBitwise(c.value), c.bytes) << c.value;
  }
}

// Where the machine's long double is x87, EncodeExtended stores it and the
// bitwise encoding is the other way; elsewhere both are the bitwise one and
// this holds trivially.
TEST(EncodeExtended, MachineAndBitwiseEncodingsAgreeForEveryByteAndWordValueAndTheLimits) {
  for (std::int32_t value : {INT32_MIN, INT32_MIN + 1, INT32_MAX, INT32_MAX - 1, -65536, 65536, 1 << 30, -(1 << 30)})
    ASSERT_EQ(Encoded(value), EncodedBitwise(value)) << value;
  for (std::int32_t value = -32768; value <= 65535; ++value) {
    unsigned char fast[ov::kExtendedSize];
    unsigned char bitwise[ov::kExtendedSize];
    ostrel::EncodeExtended(value, fast);
    ostrel::EncodeExtendedBitwise(value, bitwise);
    ASSERT_EQ(std::memcmp(fast, bitwise, ov::kExtendedSize), 0) << value;
  }
}

#if defined(__x86_64__) || defined(__i386__)
TEST(EncodeExtended, X87LongDoubleIsDetected) { EXPECT_TRUE(ov::kLongDoubleIsX87); }
#endif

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
