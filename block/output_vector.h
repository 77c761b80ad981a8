#pragma once
// The host's OutputVector: 80-bit x87 extended values, 10 bytes each, packed.
// The encoding is built bit by bit: long double is 12 bytes on i686 and 16
// on x86-64, so it is never copied whole.
#include <cstddef>
#include <cstdint>

namespace ostrel {

namespace output_vector {
constexpr std::size_t kExtendedSize = 10;
}

// Exactly the integer value, little-endian: 64-bit mantissa with its explicit
// integer bit, then 15-bit biased exponent and the sign.
void EncodeExtended(std::int32_t value, unsigned char (&bytes)[output_vector::kExtendedSize]) noexcept;

// Writes output k (0-based) at byte 10*k.
void StoreOutput(void* outputs, int k, std::int32_t value) noexcept;

}  // namespace ostrel
