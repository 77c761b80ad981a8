#include "output_vector.h"

#include <cstring>

namespace ostrel {
namespace {
constexpr int kExponentBias = 16383;
constexpr int kMantissaBits = 64;
}  // namespace

void EncodeExtended(std::int32_t value, unsigned char (&bytes)[output_vector::kExtendedSize]) noexcept {
  std::memset(bytes, 0, sizeof bytes);
  if (value == 0) return;
  const bool negative = value < 0;
  std::uint64_t mantissa = negative ? 0 - static_cast<std::uint64_t>(static_cast<std::int64_t>(value))
                                    : static_cast<std::uint64_t>(value);
  int shift = 0;
  while ((mantissa & (1ULL << 63)) == 0) {
    mantissa <<= 1;
    ++shift;
  }
  const unsigned exponent = static_cast<unsigned>(kExponentBias + (kMantissaBits - 1) - shift);
  const unsigned signAndExponent = (negative ? 0x8000u : 0u) | exponent;
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(mantissa >> (8 * i));
  bytes[8] = static_cast<unsigned char>(signAndExponent);
  bytes[9] = static_cast<unsigned char>(signAndExponent >> 8);
}

void StoreOutput(void* outputs, int k, std::int32_t value) noexcept {
  unsigned char bytes[output_vector::kExtendedSize];
  EncodeExtended(value, bytes);
  std::memcpy(static_cast<unsigned char*>(outputs) + output_vector::kExtendedSize * k, bytes, sizeof bytes);
}

}  // namespace ostrel
