#include "link_status.h"

#include <cstring>

namespace ostrel::bridge {

namespace {

void PutWord(std::uint8_t* at, std::uint32_t value) noexcept {
  at[0] = static_cast<std::uint8_t>(value >> 8);
  at[1] = static_cast<std::uint8_t>(value & 0xFF);
}

std::uint32_t Saturated(std::uint32_t value) noexcept { return value > kStatusWordMax ? kStatusWordMax : value; }

}  // namespace

void WriteStatusRecord(std::uint8_t* record, const LinkStatus& status, Ticks now) noexcept {
  std::memset(record, 0, 16);
  PutWord(record + 0, static_cast<std::uint32_t>(status.State));
  const std::uint32_t age = status.State == LinkState::NoData ? 0 : MsUntil(now, status.DataTick);
  PutWord(record + 2, Saturated(age));
  PutWord(record + 4, status.Cycles % (kStatusWordMax + 1u));
  PutWord(record + 6, Saturated(status.Failures));
  PutWord(record + 8, status.LastException);
  PutWord(record + 10, static_cast<std::uint32_t>(status.LastFailure));
}

}  // namespace ostrel::bridge
