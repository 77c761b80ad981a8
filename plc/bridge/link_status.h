#pragma once
// How the link to one PLC fares, as its poller counts it, and the 16-byte
// record at the PLC's StatusOffset in the image that shows it to the model:
// big-endian words, so that the block's W lines read them.
//   +0 state (LinkState)            +2 age of the data in ms (0..32767, saturating)
//   +4 completed cycles mod 32768   +6 failed exchanges (saturating at 32767)
//   +8 last exception code (0 none) +10 last failure (LinkFailure)
//   +12 bit mask of the PLC's areas whose last read failed (bit 0: its
//       lowest-numbered area)       +14 the last complete cycle's duration in ms (0..32767)
// The counts run on from the poller's start; a new run of the host shows
// them from where they stood when it began (StatusBase), so that a poller
// that keeps running across runs still shows each run its own.
#include <cstddef>
#include <cstdint>

#include "tick_time.h"

namespace ostrel::bridge {

constexpr std::size_t kStatusRecordSize = 16;

enum class LinkState : std::uint16_t {
  NoData = 0,   // no cycle has completed since the poller began
  Current = 1,  // the last cycle completed
  Stale = 2,    // the last cycle failed: the image holds the last values received
};

enum class LinkFailure : std::uint16_t {
  None = 0,
  Timeout = 1,
  Closed = 2,  // refused or closed by the server
  Malformed = 3,
  Exception = 4,
  Unresolved = 5,  // the host name did not resolve
};

constexpr std::uint16_t kStatusWordMax = 32767;

struct LinkStatus {
  LinkState State = LinkState::NoData;
  Ticks DataTick = 0;            // when the first reply of the current data's cycle arrived
  std::uint32_t Cycles = 0;      // completed cycles
  std::uint32_t Failures = 0;    // failed exchanges, exceptions included
  std::uint32_t Exceptions = 0;  // exception replies
  std::uint16_t LastException = 0;
  LinkFailure LastFailure = LinkFailure::None;
  std::uint16_t FailedAreas = 0;   // the last cycle's areas refused or not answered
  std::uint32_t LastCycleMs = 0;   // the last complete cycle's duration
};

// The counts as a run began: the record shows what came after.
struct StatusBase {
  std::uint32_t Cycles = 0;
  std::uint32_t Failures = 0;
  std::uint32_t Exceptions = 0;
};

StatusBase BaseOf(const LinkStatus& status) noexcept;

// Writes the record for status as of now at record (kStatusRecordSize bytes).
void WriteStatusRecord(std::uint8_t* record, const LinkStatus& status, const StatusBase& base, Ticks now) noexcept;

}  // namespace ostrel::bridge
