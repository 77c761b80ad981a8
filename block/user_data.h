#pragma once
// TUserData: one block instance, nothing but its address lines.
#include <array>
#include <cstdint>
#include <string>

namespace ostrel {

constexpr int kMaxAddressLines = 50;

struct TUserData {
  // Number of valid lines, always within 0..kMaxAddressLines.
  std::int32_t Count = 2;
  // Addresses[0] is the first line. Entries from Count on may hold older text and are unused.
  std::array<std::string, kMaxAddressLines> Addresses{{"0", "1"}};
  // Tick count taken when a run is prepared; kept for the suite, read by nothing here.
  std::uint32_t StartTicks = 0;

  // Stores count cut to 0..kMaxAddressLines.
  void SetCount(std::int32_t count) noexcept;
};

constexpr std::int32_t ClampCount(std::int32_t count) noexcept {
  return count < 0 ? 0 : (count > kMaxAddressLines ? kMaxAddressLines : count);
}

inline void TUserData::SetCount(std::int32_t count) noexcept { Count = ClampCount(count); }

}  // namespace ostrel
