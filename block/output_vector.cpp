#include "output_vector.h"

#include <cstring>

namespace ostrel {
namespace {
constexpr unsigned kExponentBias = 16383;
constexpr unsigned kMantissaBits = 64;

// Where the machine has no x87 long double, every output of every step
// passes through here, so no bit-by-bit loop.
int LeadingZeros(std::uint64_t bits) noexcept {
#if defined(__GNUC__)
  return __builtin_clzll(bits);
#else
  int zeros = 0;
  for (int step = 32; step > 0; step /= 2) {
    if ((bits >> (64 - step)) == 0) {
      bits <<= step;
      zeros += step;
    }
  }
  return zeros;
#endif
}
}  // namespace

void EncodeExtendedBitwise(std::int32_t value, unsigned char (&bytes)[output_vector::kExtendedSize]) noexcept {
  const bool negative = value < 0;
  std::uint64_t mantissa = negative ? 0 - static_cast<std::uint64_t>(static_cast<std::int64_t>(value))
                                    : static_cast<std::uint64_t>(value);
  // Zero is all zero bits: no integer bit, exponent 0.
  unsigned signAndExponent = 0;
  if (mantissa != 0) {
    const int shift = LeadingZeros(mantissa);
    mantissa <<= shift;
    signAndExponent = (negative ? 0x8000u : 0u) | (kExponentBias + (kMantissaBits - 1) - static_cast<unsigned>(shift));
  }
  // Written out byte by byte (little-endian whatever the machine); the
  // compiler joins these into one store where it can.
  bytes[0] = static_cast<unsigned char>(mantissa);
  bytes[1] = static_cast<unsigned char>(mantissa >> 8);
  bytes[2] = static_cast<unsigned char>(mantissa >> 16);
  bytes[3] = static_cast<unsigned char>(mantissa >> 24);
  bytes[4] = static_cast<unsigned char>(mantissa >> 32);
  bytes[5] = static_cast<unsigned char>(mantissa >> 40);
  bytes[6] = static_cast<unsigned char>(mantissa >> 48);
  bytes[7] = static_cast<unsigned char>(mantissa >> 56);
  bytes[8] = static_cast<unsigned char>(signAndExponent);
  bytes[9] = static_cast<unsigned char>(signAndExponent >> 8);
}

}  // namespace ostrel
