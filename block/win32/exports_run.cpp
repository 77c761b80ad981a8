// Entry points of a simulation run: prepare, one call per step, end.
#include <windows.h>

#include <cstdint>

#include "entry_guard.h"
#include "instance.h"
#include "plc_entries.h"
#include "simulation_step.h"

using namespace ostrel;

extern "C" {

// The block never refuses a run. The PLC library is told of the run even
// when this block's instance is missing, since the run goes ahead anyway.
std::int32_t __stdcall CanSimulateDLL(void* block) {
  return GuardEntry<std::int32_t>(1, [&] {
    if (TUserData* user = InstanceOf(block)) user->StartTicks = GetTickCount();
    PlcBeginRun();
    return 1;
  });
}

void __stdcall InitSimulationDLL(void* block, std::uint32_t, std::uint32_t) {
  GuardEntry([&] {
    if (TUserData* user = InstanceOf(block)) user->StartTicks = GetTickCount();
  });
}

// The image address is fetched in every step: the PLC library may move it.
// Without an instance (its allocation failed) there is nothing to read for.
void __stdcall SimulateDLL(std::uint32_t, std::uint32_t, std::uint32_t, void* block, std::uint32_t,
                           void* outputs) {
  GuardEntry([&] {
    const TUserData* user = InstanceOf(block);
    if (user == nullptr) return;
    const std::uint8_t* image = PlcMemoryImage();
    if (outputs != nullptr) SimulateStep(*user, image, outputs);
  });
}

void __stdcall EndSimulationDLL2(std::uint32_t) {}

}  // extern "C"
