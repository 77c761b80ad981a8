/*
 * Multiplies in unsigned 64-bit arithmetic, which may wrap, and keeps the low byte: 3 * 100 gives
 * 44.
 */
#include "image_pattern.h"

namespace blockhost {

void FillPatternBytes(std::int64_t step, unsigned char (&bytes)[kPatternSize]) noexcept {
  const std::uint64_t pace = static_cast<std::uint64_t>(step);
  for (std::size_t k = 0; k < kPatternSize; ++k) bytes[k] = static_cast<unsigned char>(pace * (k + 1));
}

}  // namespace blockhost
