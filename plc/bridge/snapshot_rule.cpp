#include "snapshot_rule.h"

namespace ostrel::bridge {

bool SnapshotRule::NoteBeginRun() noexcept {
  const bool newRun = sawImageCall_;
  if (newRun) blocks_ = 0;
  sawImageCall_ = false;
  ++blocks_;
  fresh_ = true;
  return newRun;
}

bool SnapshotRule::TakesNewSnapshot(double nowMs) noexcept {
  sawImageCall_ = true;
  const bool renew = fresh_ || served_ >= BlocksPerStep() || nowMs - takenAtMs_ >= static_cast<double>(holdMs_) ||
                     nowMs < takenAtMs_;
  if (renew) {
    fresh_ = false;
    served_ = 0;
    takenAtMs_ = nowMs;
  }
  ++served_;
  return renew;
}

}  // namespace ostrel::bridge
