#pragma once
// The image a run sees when no trace drives it: before step s (from 1), byte
// k of the first 256 holds s*(k+1) mod 256, so every byte counts at its own
// pace and words (high byte first) pass through negative values too.
#include <cstddef>
#include <cstdint>

namespace blockhost {

constexpr std::uint32_t kPatternOffset = 0;
constexpr std::size_t kPatternSize = 256;

void FillPatternBytes(std::int64_t step, unsigned char (&bytes)[kPatternSize]) noexcept;

}  // namespace blockhost
