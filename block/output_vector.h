#pragma once
// The host's OutputVector: 80-bit x87 extended values, 10 bytes each, packed.
// long double is 12 bytes on i686 and 16 on x86-64, so it is never copied
// whole: exactly its first 10 bytes are the value.
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ostrel {

namespace output_vector {
constexpr std::size_t kExtendedSize = 10;

// Where long double is the x87 extended format itself (i686 and x86-64 with
// GCC or Clang), the machine converts an int32 exactly and stores the 10
// bytes in one instruction. Elsewhere the bits are built by hand.
#if LDBL_MANT_DIG == 64 && LDBL_MAX_EXP == 16384 && (defined(__i386__) || defined(__x86_64__))
constexpr bool kLongDoubleIsX87 = true;
#else
constexpr bool kLongDoubleIsX87 = false;
#endif
}  // namespace output_vector

// Exactly the integer value, little-endian: 64-bit mantissa with its explicit
// integer bit, then 15-bit biased exponent and the sign. Built bit by bit,
// on every platform.
void EncodeExtendedBitwise(std::int32_t value, unsigned char (&bytes)[output_vector::kExtendedSize]) noexcept;

namespace output_vector {
// Where the compiler speaks GCC's x87 asm, "fstp m80" writes the value's 10
// bytes straight to their place. Going through a long double variable and
// memcpy instead costs a store to the stack and two loads of it, which the
// processor cannot forward from the 10-byte store.
#if defined(__GNUC__)
constexpr bool kStoresX87Directly = kLongDoubleIsX87;
#else
constexpr bool kStoresX87Directly = false;
#endif

inline void StoreX87(std::int32_t value, unsigned char* bytes) noexcept {
  const long double extended = value;
  if constexpr (kStoresX87Directly) {
#if defined(__GNUC__)
    // The value comes in on top of the FPU stack ("t") and leaves it popped.
    asm("fstpt %0" : "=m"(*reinterpret_cast<unsigned char(*)[kExtendedSize]>(bytes)) : "t"(extended) : "st");
#endif
  } else {
    std::memcpy(bytes, &extended, kExtendedSize);
  }
}
}  // namespace output_vector

// The same bytes, by the machine's own long double where that is x87.
inline void EncodeExtended(std::int32_t value, unsigned char (&bytes)[output_vector::kExtendedSize]) noexcept {
  if constexpr (output_vector::kLongDoubleIsX87) {
    output_vector::StoreX87(value, bytes);
  } else {
    EncodeExtendedBitwise(value, bytes);
  }
}

// Writes the value's 10 bytes at slot. Inline: the step stores every output
// of every line through here.
inline void StoreOutputAt(unsigned char* slot, std::int32_t value) noexcept {
  if constexpr (output_vector::kLongDoubleIsX87) {
    output_vector::StoreX87(value, slot);
  } else {
    unsigned char bytes[output_vector::kExtendedSize];
    EncodeExtendedBitwise(value, bytes);
    std::memcpy(slot, bytes, sizeof bytes);
  }
}

// Writes output k (0-based) at byte 10*k.
inline void StoreOutput(void* outputs, int k, std::int32_t value) noexcept {
  StoreOutputAt(static_cast<unsigned char*>(outputs) + output_vector::kExtendedSize * static_cast<std::size_t>(k), value);
}

}  // namespace ostrel
