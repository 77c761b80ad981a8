/*
 * Fills the host's record in place at fixed byte offsets, the Describe functions building on the
 * single-field writers.
 */
#include "io_description.h"

#include <algorithm>
#include <cstring>

namespace ostrel {

using namespace io_description;

void WriteInputCount(void* io, std::uint8_t count) noexcept {
  static_cast<unsigned char*>(io)[kInputCountOffset] = count;
}

void WriteOutputCount(void* io, std::uint8_t count) noexcept {
  static_cast<unsigned char*>(io)[kOutputCountOffset] = count;
}

void WriteOutputName(void* io, int k, std::string_view prefix, std::string_view text) noexcept {
  if (k < 0 || k >= kMaxOutputs) return;
  // Slot 1 starts at 2052 + 41 = 2093; slot 49 starts at 4061 and ends with the record at 4102.
  unsigned char* slot = static_cast<unsigned char*>(io) + kOutputNamesOffset + kNameSlotSize * k;
  const std::size_t prefixLength = std::min(prefix.size(), kMaxNameLength);
  // The prefix takes its room first: "Address " uses 8 of the 40 characters and leaves 32 for the
  // line, so the NUL lands at slot[40] at the latest.
  const std::size_t textLength = std::min(text.size(), kMaxNameLength - prefixLength);
  std::memcpy(slot, prefix.data(), prefixLength);
  std::memcpy(slot + prefixLength, text.data(), textLength);
  slot[prefixLength + textLength] = 0;
}

void DescribeDefaultOutputs(void* io) noexcept {
  WriteInputCount(io, 0);
  WriteOutputCount(io, 2);
  WriteOutputName(io, 0, {}, "0");
  WriteOutputName(io, 1, {}, "1");
}

void DescribeInstanceOutputs(void* io, const TUserData& user) noexcept {
  const std::int32_t count = ClampCount(user.Count);
  WriteOutputCount(io, static_cast<std::uint8_t>(count));
  // Slots from count on keep their older bytes.
  for (int k = 0; k < count; ++k) WriteOutputName(io, k, kOutputNamePrefix, user.Addresses[k]);
}

}  // namespace ostrel
