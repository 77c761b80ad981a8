#include "link_status.h"

#include <cstring>

namespace ostrel::bridge {

namespace {

void PutWord(std::uint8_t* at, std::uint32_t value) noexcept {
  at[0] = static_cast<std::uint8_t>(value >> 8);
  at[1] = static_cast<std::uint8_t>(value & 0xFF);
}

std::uint32_t Saturated(std::uint64_t value) noexcept {
  return value > kStatusWordMax ? kStatusWordMax : static_cast<std::uint32_t>(value);
}

}  // namespace

StatusBase BaseOf(const LinkStatus& status) noexcept { return StatusBase{status.Cycles, status.Failures, status.Refusals}; }

void WriteStatusRecord(std::uint8_t* record, const LinkStatus& status, const StatusBase& base, Ticks now) noexcept {
  std::memset(record, 0, kStatusRecordSize);
  PutWord(record + 0, static_cast<std::uint32_t>(status.State));
  const Ticks age = status.State == LinkState::NoData ? 0 : MsUntil(now, status.DataTick);
  PutWord(record + 2, Saturated(age));
  PutWord(record + 4, (status.Cycles - base.Cycles) % (kStatusWordMax + 1u));
  PutWord(record + 6, Saturated(status.Failures - base.Failures));
  PutWord(record + 8, status.Refusals != base.Refusals ? status.LastRefusal : 0);
  PutWord(record + 10, status.Failures != base.Failures ? static_cast<std::uint32_t>(status.LastFailure) : 0);
  PutWord(record + 12, status.FailedAreas);
  PutWord(record + 14, Saturated(status.LastCycleMs));
}

}  // namespace ostrel::bridge
