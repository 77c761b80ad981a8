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
  if (stepMs_ <= 0) return;
  if (k == 0) {
    startMs_ = NowMs();
    return;
  }
  // Sleep may wake early or a tick late: wait again until the moment has come.
  for (double wait; (wait = PacedWaitMs(stepMs_, k, NowMs() - startMs_)) > 0;)
    Sleep(wait >= 1 ? static_cast<DWORD>(wait) : 0);
}

}  // namespace blockhost
