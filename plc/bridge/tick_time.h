#pragma once
// Milliseconds on a 64-bit clock that starts somewhere and never wraps in
// any run a host could make: the age of data is a plain difference, however
// old the data are.
#include <cstdint>

namespace ostrel::bridge {

using Ticks = std::uint64_t;

constexpr bool TickReached(Ticks now, Ticks moment) noexcept { return now >= moment; }

// Milliseconds from now until deadline; 0 once it has passed.
constexpr Ticks MsUntil(Ticks deadline, Ticks now) noexcept { return deadline > now ? deadline - now : 0; }

}  // namespace ostrel::bridge
