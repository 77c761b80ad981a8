#pragma once
// The run's entry points as a host calls them, bound from the module under
// test; fixtures that drive a run take them as members.
#include <cstdint>

#include "module_under_test.h"

namespace ostrel_test {

using InitFn = void(__stdcall*)(void*);
using CanSimulateFn = std::int32_t(__stdcall*)(void*);
using InitSimulationFn = void(__stdcall*)(void*, std::uint32_t, std::uint32_t);
using SimulateFn = void(__stdcall*)(std::uint32_t, std::uint32_t, std::uint32_t, void*, std::uint32_t, void*);
using EndSimulationFn = void(__stdcall*)(std::uint32_t);

struct RunEntries {
  InitFn init = nullptr;
  InitFn dispose = nullptr;
  CanSimulateFn canSimulate = nullptr;
  InitSimulationFn initSimulation = nullptr;
  SimulateFn simulate = nullptr;
  EndSimulationFn endSimulation = nullptr;

  // False when the module lacks any of them.
  bool Bind(const ModuleUnderTest& module) {
    init = module.Entry<InitFn>("InitUserDLL");
    dispose = module.Entry<InitFn>("DisposeUserDLL");
    canSimulate = module.Entry<CanSimulateFn>("CanSimulateDLL");
    initSimulation = module.Entry<InitSimulationFn>("InitSimulationDLL");
    simulate = module.Entry<SimulateFn>("SimulateDLL");
    endSimulation = module.Entry<EndSimulationFn>("EndSimulationDLL2");
    return init && dispose && canSimulate && initSimulation && simulate && endSimulation;
  }
};

}  // namespace ostrel_test
