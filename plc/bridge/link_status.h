#pragma once
// How the link to the server fares, as the bridge counts it since a run
// began, and the 16-byte record at StatusOffset in the image that shows it to
// the model: big-endian words, so that the block's W lines read them.
//   +0 state (LinkState)        +2 age of the data in ms (0..32767, saturating)
//   +4 completed cycles mod 32768   +6 failed exchanges (saturating at 32767)
//   +8 last exception code (0 none) +10 last failure (LinkFailure)   +12..15 zero
#include <cstddef>
#include <cstdint>

#include "tick_time.h"

namespace ostrel::bridge {

enum class LinkState : std::uint16_t {
  NoData = 0,   // no cycle has completed since the run began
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
  std::uint32_t Failures = 0;    // failed exchanges
  std::uint8_t LastException = 0;
  LinkFailure LastFailure = LinkFailure::None;
};

// Writes the record for status as of now at record (kStatusRecordSize bytes).
void WriteStatusRecord(std::uint8_t* record, const LinkStatus& status, Ticks now) noexcept;

}  // namespace ostrel::bridge
