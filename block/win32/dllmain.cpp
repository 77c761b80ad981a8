// Module start-up and unload: the suite's shared units start in a fixed order
// before the host can call any entry point, and stop in the reverse order.
#include <windows.h>

#include <cstddef>

#include "entry_guard.h"
#include "hx_config_registry.h"
#include "hx_string.h"
#include "hx_values.h"

namespace {

struct SharedUnit {
  bool (*Start)();
  void (*Stop)() noexcept;
};

// Each Stop is safe after its Start failed or never ran.
const SharedUnit kSharedUnits[] = {
    {[] { hx::InitializeHXString(); return true; }, hx::FinalizeHXString},
    {hx::InitializeHXConfig, hx::FinalizeHXConfig},
    {[] { hx::InitializeHXValues(); return true; }, hx::FinalizeHXValues},
};
constexpr std::size_t kSharedUnitCount = sizeof(kSharedUnits) / sizeof(kSharedUnits[0]);

// Stops the units from `last` back to the first.
void StopSharedUnits(std::size_t last) noexcept {
  for (std::size_t i = last + 1; i-- > 0;) kSharedUnits[i].Stop();
}

// A unit that fails is stopped too: it undoes what it did before failing.
bool StartSharedUnits() noexcept {
  for (std::size_t i = 0; i < kSharedUnitCount; ++i) {
    if (!ostrel::GuardEntry(false, [i] { return kSharedUnits[i].Start(); })) {
      StopSharedUnits(i);
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      return StartSharedUnits() ? TRUE : FALSE;
    case DLL_PROCESS_DETACH:
      // Also reached after a failed start-up, when everything is undone already.
      StopSharedUnits(kSharedUnitCount - 1);
      return TRUE;
    default:
      return TRUE;
  }
}
