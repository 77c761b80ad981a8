/*
 * Decodes 80-bit extended values with integer arithmetic alone and formats them as text.
 * FormatExtendedValue relies on the decoder's isInteger to choose between decimal digits and the
 * raw bytes in hex.
 */
#include "extended_value.h"

namespace blockhost {
namespace {
constexpr int kExponentBias = 16383;
constexpr unsigned kExponentMask = 0x7FFF;
constexpr unsigned kSignBit = 0x8000;
constexpr int kFractionBits = 63;  // mantissa bits below the explicit integer bit
constexpr std::uint64_t kIntegerBit = 1ULL << 63;

std::uint64_t MantissaOf(const unsigned char* bytes) noexcept {
  std::uint64_t mantissa = 0;
  // Byte 7 is the most significant, so it goes in first.
  for (int i = 7; i >= 0; --i) mantissa = (mantissa << 8) | bytes[i];
  return mantissa;
}
}  // namespace

ExtendedInteger DecodeExtendedInteger(const unsigned char* bytes) noexcept {
  const std::uint64_t mantissa = MantissaOf(bytes);
  const unsigned signAndExponent = bytes[8] | (static_cast<unsigned>(bytes[9]) << 8);
  const unsigned exponent = signAndExponent & kExponentMask;
  ExtendedInteger result;
  if (exponent == 0) {
    result.isInteger = mantissa == 0;  // zero of either sign; denormals are fractions
    return result;
  }
  if (exponent == kExponentMask || (mantissa & kIntegerBit) == 0) return result;  // inf, NaN, unnormal
  const int power = static_cast<int>(exponent) - kExponentBias;  // value = mantissa * 2^(power - 63)
  if (power < 0 || power > kFractionBits) return result;         // below 1 or at least 2^64
  // The mantissa's low bits that lie behind the binary point. For 5.0 the exponent is 16385, so
  // power is 2 and 61 bits are fraction; 0xA000000000000000 >> 61 gives 5. For 1.5, power is 0 and
  // a set bit among the low 63 rejects it.
  const int fractionBits = kFractionBits - power;
  if (fractionBits > 0 && (mantissa & ((1ULL << fractionBits) - 1)) != 0) return result;
  result.isInteger = true;
  result.magnitude = mantissa >> fractionBits;
  result.negative = (signAndExponent & kSignBit) != 0;
  return result;
}

std::string FormatExtendedValue(const unsigned char* bytes) {
  const ExtendedInteger value = DecodeExtendedInteger(bytes);
  // Negative zero prints as "0", because the decoder returns before setting the sign.
  if (value.isInteger) return (value.negative ? "-" : "") + std::to_string(value.magnitude);
  static const char kHexDigits[] = "0123456789ABCDEF";
  std::string text = "#";
  for (int i = static_cast<int>(kExtendedValueSize) - 1; i >= 0; --i) {
    text += kHexDigits[bytes[i] >> 4];
    text += kHexDigits[bytes[i] & 0x0F];
  }
  return text;
}

}  // namespace blockhost
