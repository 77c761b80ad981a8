#pragma once
// The wall clock that paces a run's steps (step_pacing.h), on the
// performance counter; Sleep does the waiting.
#include <windows.h>

#include <cstdint>

namespace blockhost {

class StepClock {
 public:
  // stepMs 0: no pacing at all. stop: a wait ends early once it is signalled (may be null).
  StepClock(std::int32_t stepMs, HANDLE stop) noexcept : stepMs_(stepMs), stop_(stop) {}

  // Returns once step k (from 0) is due, or stop is signalled; step 0 starts the clock.
  void WaitForStep(std::int64_t k) noexcept;
  // Milliseconds since step 0 began.
  double ElapsedMs() const noexcept { return NowMs() - startMs_; }

 private:
  double NowMs() const noexcept;

  std::int32_t stepMs_;
  HANDLE stop_;
  double startMs_ = 0;
};

}  // namespace blockhost
