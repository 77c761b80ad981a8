#pragma once
// What the Windows benchmarks share: the run's entry points as the host
// calls them, finding files beside the benchmark program, timing calls.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

using BlockFn = void(__stdcall*)(void*);
using CanSimulateFn = std::int32_t(__stdcall*)(void*);
using InitSimulationFn = void(__stdcall*)(void*, std::uint32_t, std::uint32_t);
using SimulateFn = void(__stdcall*)(std::uint32_t, std::uint32_t, std::uint32_t, void*, std::uint32_t, void*);
using EndSimulationFn = void(__stdcall*)(std::uint32_t);

// A host's block record, larger than the two fields the block knows.
constexpr std::size_t kHostRecordSize = 8192;

inline std::string BesideThisProgram(const char* fileName) {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path, length);
  folder.erase(folder.find_last_of("\\/") + 1);
  return folder + fileName;
}

// Seconds per call of call, over calls calls in a row.
template <class Call>
double SecondsPerCall(int calls, Call call) {
  LARGE_INTEGER frequency, start, stop;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  for (int i = 0; i < calls; ++i) call();
  QueryPerformanceCounter(&stop);
  return double(stop.QuadPart - start.QuadPart) / double(frequency.QuadPart) / calls;
}

template <class Function>
Function Entry(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace bench
