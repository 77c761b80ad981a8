#pragma once
// Millisecond tick counts as the system's 32-bit counter gives them: they wrap
// after about 49 days, so points in time are compared by their difference.
#include <cstdint>

namespace ostrel::bridge {

using Ticks = std::uint32_t;

constexpr bool TickReached(Ticks now, Ticks moment) noexcept {
  return static_cast<std::int32_t>(now - moment) >= 0;
}

// Milliseconds from now until deadline; 0 once it has passed.
constexpr std::uint32_t MsUntil(Ticks deadline, Ticks now) noexcept {
  return TickReached(now, deadline) ? 0 : deadline - now;
}

}  // namespace ostrel::bridge
