#pragma once
// The wall clock that paces a run's steps (step_pacing.h), on the
// performance counter; Sleep does the waiting.
#include <cstdint>

namespace blockhost {

class StepClock {
 public:
  // stepMs 0: no pacing at all.
  explicit StepClock(std::int32_t stepMs) noexcept : stepMs_(stepMs) {}

  // Returns once step k (from 0) is due; step 0 starts the clock.
  void WaitForStep(std::int64_t k) noexcept;

 private:
  double NowMs() const noexcept;

  std::int32_t stepMs_;
  double startMs_ = 0;
};

}  // namespace blockhost
