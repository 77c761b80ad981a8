#pragma once
// Which entry-36 calls share one image: the blocks of one host step should
// all see the same snapshot, but the bridge is never told where a step ends.
// What it knows: the host calls entry 21 once per block before a run, so the
// entry-21 calls since the last entry 36 are the run's blocks per step. The
// rule: a snapshot serves that many entry-36 calls, and is renewed at the
// call after them; it is also renewed at any call once it is older than the
// hold limit (the shortest CycleMs of the PLCs, at least 1 ms), so that a
// block count the host does not keep to never holds data longer than one
// cycle. Steps whose blocks call within the hold limit of the step's first
// call thus see one image.
#include <cstdint>

#include "tick_time.h"

namespace ostrel::bridge {

constexpr Ticks kLeastHoldMs = 1;

class SnapshotRule {
 public:
  // Entry 21. True when it begins a new run (the first entry 21 after an entry 36).
  bool NoteBeginRun() noexcept;
  // Entry 36 at now (in ms with a fraction, on any steady clock): true when
  // this call takes a new snapshot.
  bool TakesNewSnapshot(double nowMs) noexcept;
  void SetHoldMs(Ticks holdMs) noexcept { holdMs_ = holdMs < kLeastHoldMs ? kLeastHoldMs : holdMs; }

  std::uint32_t BlocksPerStep() const noexcept { return blocks_ == 0 ? 1 : blocks_; }

 private:
  std::uint32_t blocks_ = 0;
  std::uint32_t served_ = 0;
  bool sawImageCall_ = true;  // the first entry 21 ever begins a run
  bool fresh_ = true;         // the next entry 36 takes a snapshot whatever the count
  double takenAtMs_ = 0;
  Ticks holdMs_ = kLeastHoldMs;
};

}  // namespace ostrel::bridge
