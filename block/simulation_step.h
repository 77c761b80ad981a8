#pragma once
// One simulation step: every address line of an instance read from the PLC
// memory image into the host's OutputVector.
#include <cstdint>

#include "address.h"
#include "user_data.h"

namespace ostrel {

// The value at a parsed address: an unsigned byte, or a signed word stored
// high byte first. An address outside the image, or no image at all, reads
// as 0 without touching the image.
std::int32_t ReadImageValue(const std::uint8_t* image, ParsedAddress address) noexcept;

// Parses every line afresh and stores outputs 0..Count-1 (Count cut to
// 0..kMaxAddressLines); later outputs are left alone. Allocates nothing.
void SimulateStep(const TUserData& user, const std::uint8_t* image, void* outputs) noexcept;

}  // namespace ostrel
