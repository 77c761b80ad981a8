#pragma once
// How the link to one PLC fares, as its poller counts it, and the 16-byte
// record at the PLC's StatusOffset in the image that shows it to the model:
// big-endian words, so that the block's W lines read them.
//   +0 state (LinkState)            +2 age of the data in ms (0..32767, saturating)
//   +4 cycles that brought data, mod 32768
//                                   +6 link failures (saturating at 32767)
//   +8 last refusal code (0 none)   +10 last link failure (LinkFailure)
//   +12 bit mask of the PLC's areas whose last read failed (bit 0: its
//       lowest-numbered area)       +14 the last complete cycle's duration in ms (0..32767)
// The counts run on from the poller's start; a new run of the host shows
// them from where they stood when it began (StatusBase), so that a poller
// that keeps running across runs still shows each run its own. A refused
// read (an exception reply, an S7 item the PLC refuses) is an answer, not a
// link failure: it is counted apart (the log's totals show it; the record
// has no word left for it) and shows in the state and the failed areas.
#include <cstddef>
#include <cstdint>

#include "tick_time.h"

namespace ostrel::bridge {

constexpr std::size_t kStatusRecordSize = 16;

enum class LinkState : std::uint16_t {
  NoData = 0,       // no data has arrived since the poller began
  Current = 1,      // the last cycle read every area
  Stale = 2,        // the last cycle failed or brought no data: the image holds the last values received
  SomeRefused = 3,  // the last cycle read some areas, the PLC refused the others (the failed areas say which)
};

// The last cycle brought data: what a run start calls current.
constexpr bool HasCurrentData(LinkState state) noexcept {
  return state == LinkState::Current || state == LinkState::SomeRefused;
}

enum class LinkFailure : std::uint16_t {
  None = 0,
  Timeout = 1,
  Closed = 2,  // refused or closed by the server
  Malformed = 3,
  Exception = 4,  // no longer a link failure: refusals are counted apart
  Unresolved = 5,  // the host name did not resolve
};

constexpr std::uint16_t kStatusWordMax = 32767;

struct LinkStatus {
  LinkState State = LinkState::NoData;
  Ticks DataTick = 0;           // when the first data reply of the current data's cycle arrived
  std::uint32_t Cycles = 0;     // cycles that brought data
  std::uint32_t Failures = 0;   // link failures: one per failed connect or exchange
  std::uint32_t Refusals = 0;   // replies that refused a read (one per reply, whatever its items)
  std::uint16_t LastRefusal = 0;  // the protocol's code (PlcProtocol::DescribeCode)
  LinkFailure LastFailure = LinkFailure::None;
  std::uint16_t FailedAreas = 0;   // the last cycle's areas refused or not answered
  std::uint32_t LastCycleMs = 0;   // the last cycle's duration that brought data
};

// The counts as a run began: the record shows what came after.
struct StatusBase {
  std::uint32_t Cycles = 0;
  std::uint32_t Failures = 0;
  std::uint32_t Refusals = 0;
};

StatusBase BaseOf(const LinkStatus& status) noexcept;

// Writes the record for status as of now at record (kStatusRecordSize bytes).
void WriteStatusRecord(std::uint8_t* record, const LinkStatus& status, const StatusBase& base, Ticks now) noexcept;

}  // namespace ostrel::bridge
