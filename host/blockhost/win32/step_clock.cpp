#include "step_clock.h"

#include <windows.h>

#include "step_pacing.h"

namespace blockhost {

double StepClock::NowMs() const noexcept {
  LARGE_INTEGER frequency;
  LARGE_INTEGER now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  return 1000.0 * static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

void StepClock::WaitForStep(std::int64_t k) noexcept {
  if (k == 0) startMs_ = NowMs();
  if (stepMs_ <= 0 || k == 0) return;
  // A wait may end early or a tick late: wait again until the moment has come.
  for (double wait; (wait = PacedWaitMs(stepMs_, k, NowMs() - startMs_)) > 0;) {
    const DWORD ms = wait >= 1 ? static_cast<DWORD>(wait) : 0;
    if (stop_ == nullptr) {
      Sleep(ms);
    } else if (WaitForSingleObject(stop_, ms) == WAIT_OBJECT_0) {
      return;
    }
  }
}

}  // namespace blockhost
