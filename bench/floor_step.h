#pragma once
// The floor of a simulation step: the same reads from addresses parsed in
// advance and the 80-bit stores, nothing else. No step that reads the image
// and hands out extended values can undercut it; each benchmark compiles it
// with the compiler of the step it measures.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "address.h"
#include "output_vector.h"
#include "plc_image.h"
#include "user_data.h"

namespace floor_step {

// The lines' addresses, parsed once before timing.
struct Parsed {
  ostrel::ParsedAddress addresses[ostrel::kMaxAddressLines];
  int count = 0;
};

inline Parsed ParsedInAdvance(const ostrel::TUserData& user) {
  Parsed parsed;
  parsed.count = ostrel::ClampCount(user.Count);
  for (int i = 0; i < parsed.count; ++i) parsed.addresses[i] = ostrel::ParseAddress(user.Addresses[i]);
  return parsed;
}

// The image read as the block must read it (never outside), stored as the
// host wants it: long double, exactly 10 bytes.
[[gnu::noinline]] inline void Step(const Parsed& parsed, const std::uint8_t* image, unsigned char* outputs) {
  for (int i = 0; i < parsed.count; ++i) {
    const ostrel::ParsedAddress address = parsed.addresses[i];
    const unsigned width = address.IsWord ? 2 : 1;
    std::int32_t value = 0;
    if (address.Offset >= 0 && static_cast<std::size_t>(address.Offset) + width <= ostrel::kPlcImageSize)
      value = address.IsWord ? std::int16_t(image[address.Offset] << 8 | image[address.Offset + 1])
                             : image[address.Offset];
    const long double extended = value;
    std::memcpy(outputs + ostrel::output_vector::kExtendedSize * i, &extended, ostrel::output_vector::kExtendedSize);
  }
}

// The tightest floor: the same reads with the block's own tricks, the
// in-image check as one unsigned compare and the platform's cheapest store
// (on x87, fstp straight into the slot), as the step itself does them.
[[gnu::noinline]] inline void TightStep(const Parsed& parsed, const std::uint8_t* image, unsigned char* outputs) {
  for (int i = 0; i < parsed.count; ++i) {
    const ostrel::ParsedAddress address = parsed.addresses[i];
    const std::uint32_t width = address.IsWord ? 2 : 1;
    const auto offset = static_cast<std::uint32_t>(address.Offset);
    std::int32_t value = 0;
    if (offset <= ostrel::kPlcImageSize - width)
      value = address.IsWord ? std::int16_t(image[offset] << 8 | image[offset + 1]) : image[offset];
    ostrel::StoreOutputAt(outputs + ostrel::output_vector::kExtendedSize * i, value);
  }
}

}  // namespace floor_step
