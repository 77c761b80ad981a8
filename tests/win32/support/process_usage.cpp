#include "process_usage.h"

#include <windows.h>
#include <psapi.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace ostrel_test {

namespace {

// Heap bytes in use: the busy blocks of every heap of the process (msvcrt's
// included). Blocks that a heap hands to the system directly are not listed;
// the private memory figure covers them.
long long HeapBytesInUse() {
  std::vector<HANDLE> heaps(64);
  DWORD count = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
  if (count > heaps.size()) {
    heaps.resize(count);
    count = GetProcessHeaps(count, heaps.data());
  }
  long long busy = 0;
  for (DWORD i = 0; i < count && i < heaps.size(); ++i) {
    HeapLock(heaps[i]);
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heaps[i], &entry))
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) busy += entry.cbData;
    HeapUnlock(heaps[i]);
  }
  return busy;
}

// The process's handles. Wine's GetProcessHandleCount reports 0, so when it
// does the handle values are probed instead: handle values are multiples of
// 4 and GetHandleInformation succeeds exactly for the open ones. (The
// system-wide handle table would also do, but querying it races process
// start-up in Wine's server and can take the server down under ctest -j.)
constexpr std::uintptr_t kHandleStep = 4;
constexpr std::uintptr_t kHighestProbedHandle = 1 << 16;

long long HandlesByProbing() {
  long long open = 0;
  for (std::uintptr_t value = kHandleStep; value <= kHighestProbedHandle; value += kHandleStep) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++open;
  }
  return open;
}

long long HandleCount() {
  DWORD count = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0) return count;
  return HandlesByProbing();
}

}  // namespace

Usage Measure() {
  const long long handles = HandleCount();
  const long long heapBytes = HeapBytesInUse();
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return {heapBytes, static_cast<long long>(counters.PagefileUsage), static_cast<long long>(counters.WorkingSetSize),
          handles};
}

void Report(const char* phase, const Usage& before, const Usage& after, double seconds) {
  std::printf(
      "%s: %.2f s; heap in use %lld -> %lld (%+lld) bytes; private %lld -> %lld (%+lld) bytes; "
      "working set %lld -> %lld (%+lld) bytes; handles %lld -> %lld (%+lld)\n",
      phase, seconds, before.heapBytes, after.heapBytes, after.heapBytes - before.heapBytes, before.privateBytes,
      after.privateBytes, after.privateBytes - before.privateBytes, before.workingSet, after.workingSet,
      after.workingSet - before.workingSet, before.handles, after.handles, after.handles - before.handles);
  std::fflush(stdout);
}

}  // namespace ostrel_test
