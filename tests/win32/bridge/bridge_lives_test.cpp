// A thousand lives of the bridge in one process: loaded, run or not, freed
// (and really unloaded). The handles and the heap of the process must end
// where they began: the runtime's locks and exception pool of each life, its
// poll thread's, log writer's and socket's handles, all given back. (The block module's lives:
// tests/win32/module_lives_test.cpp.) ws2_32 stays loaded all along, as this
// program imports it: Wine cannot load it again once it is gone.
//
// Slack, as in the endurance tests: 4 handles (Wine may open an internal
// one once; a handle lost per life would leave 1000) and 16 KiB of heap (the
// runtime's exception pool lost per life leaves 18 MiB). Measured, each
// phase after a warm-up of ten lives: no change at all.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

#include "bridge_fixture.h"
#include "process_usage.h"

using namespace bridge_test;

namespace {

constexpr int kLives = 1000;
constexpr int kWarmUpLives = 10;
constexpr long long kHandleSlack = 4;
constexpr long long kHeapSlack = 16 * 1024;
// A life whose log has its writer: the writer holds the bridge a moment
// after its last line, so each such life waits for the unload.
constexpr int kLoggedLives = 20;
constexpr DWORD kUnloadWaitMs = 2000;

using BeginRunFn = std::uint16_t(__stdcall*)();
using MemoryImageFn = const std::uint8_t*(__stdcall*)();

// One life: loaded, what the life does with entries 21 and 36, freed.
template <class Life>
bool Live(Life&& life) {
  const HMODULE bridge = LoadLibraryA("OSL_S7AG.DLL");
  if (bridge == nullptr) return false;
  const auto beginRun = reinterpret_cast<BeginRunFn>(reinterpret_cast<void*>(GetProcAddress(bridge, MAKEINTRESOURCEA(21))));
  const auto memoryImage =
      reinterpret_cast<MemoryImageFn>(reinterpret_cast<void*>(GetProcAddress(bridge, MAKEINTRESOURCEA(36))));
  const bool ran = beginRun != nullptr && memoryImage != nullptr && life(beginRun, memoryImage);
  FreeLibrary(bridge);
  return ran;
}

constexpr int kStatusAt = 1000;

// A cyclic run start returns at once: the poll thread's first cycle shows in
// the status record's state soon after.
bool PolledOnce(MemoryImageFn memoryImage) {
  const DWORD start = GetTickCount();
  do {
    const std::uint8_t* image = memoryImage();
    if (image != nullptr && image[kStatusAt + 1] == 1) return true;
    Sleep(1);
  } while (GetTickCount() - start < kSettleMs);
  return false;
}

bool Unloaded(DWORD waitMs) {
  const DWORD start = GetTickCount();
  while (GetModuleHandleA("OSL_S7AG.DLL") != nullptr) {
    if (GetTickCount() - start > waitMs) return false;
    Sleep(1);
  }
  return true;
}

BridgeSettings StepSettings(const char* logFile) {
  BridgeSettings s;
  s.Count = 4;
  s.LogFile = logFile;
  return s;
}

BridgeSettings CyclicSettings(const char* logFile) {
  BridgeSettings s = StepSettings(logFile);
  s.Mode = "Cyclic";
  s.CycleMs = 5;
  return s;
}

// lives lives of life, each unloaded at its end; the handles before and after.
template <class Life>
void ExpectNoGrowth(const char* phase, int lives, DWORD unloadWaitMs, Life&& life) {
  for (int k = 0; k < kWarmUpLives; ++k) {
    ASSERT_TRUE(Live(life)) << phase << ": the warm-up's life " << k;
    ASSERT_TRUE(Unloaded(unloadWaitMs)) << phase << ": the warm-up's life " << k;
  }
  const ostrel_test::Usage before = ostrel_test::Measure();
  const double start = NowMs();
  for (int k = 0; k < lives; ++k) {
    ASSERT_TRUE(Live(life)) << phase << ": life " << k;
    ASSERT_TRUE(Unloaded(unloadWaitMs)) << phase << ": life " << k << " left the bridge loaded";
  }
  const ostrel_test::Usage after = ostrel_test::Measure();
  ostrel_test::Report(phase, before, after, (NowMs() - start) / 1000.0);
  EXPECT_LE(after.handles - before.handles, kHandleSlack) << phase;
  EXPECT_LE(after.heapBytes - before.heapBytes, kHeapSlack) << phase;
}

TEST(BridgeLives, LoadedAndFreedAThousandTimesLeaveNoHandle) {
  WriteSettings(StepSettings(""));
  ExpectNoGrowth("bridge lives without a run", kLives, 0, [](BeginRunFn, MemoryImageFn) { return true; });
}

// A step-mode run: a connection, reads; with the log off, so that the
// bridge goes at FreeLibrary.
TEST(BridgeLives, AThousandStepRunsLeaveNoHandle) {
  if (!SoftPlc::Available()) GTEST_SKIP() << "no soft PLC: run through run_bridge_tests.py";
  WriteSettings(StepSettings(""));
  ExpectNoGrowth("bridge lives with a step run", kLives, 0, [](BeginRunFn beginRun, MemoryImageFn memoryImage) {
    const bool connected = beginRun() == 1;
    for (int k = 0; k < 3; ++k) memoryImage();
    return connected;
  });
}

// A cyclic run: the poll thread, its first cycle, an image; then a run in
// step mode, which ends the poll thread, so that the bridge goes at
// FreeLibrary instead of 2 s later.
TEST(BridgeLives, AThousandCyclicRunsLeaveNoHandle) {
  if (!SoftPlc::Available()) GTEST_SKIP() << "no soft PLC: run through run_bridge_tests.py";
  ExpectNoGrowth("bridge lives with a cyclic run", kLives, kUnloadWaitMs, [](BeginRunFn beginRun, MemoryImageFn memoryImage) {
    BridgeSettings cyclic = CyclicSettings("");
    cyclic.StatusOffset = kStatusAt;
    WriteSettings(cyclic);
    beginRun();
    const bool polled = PolledOnce(memoryImage);
    WriteSettings(StepSettings(""));
    return polled && beginRun() == 1;
  });
}

// With the log on: its writer thread comes and goes in every life.
TEST(BridgeLives, LoggedRunsLeaveNoHandle) {
  if (!SoftPlc::Available()) GTEST_SKIP() << "no soft PLC: run through run_bridge_tests.py";
  WriteSettings(StepSettings("lives-test.log"));
  ExpectNoGrowth("bridge lives with a logged step run", kLoggedLives, kUnloadWaitMs,
                 [](BeginRunFn beginRun, MemoryImageFn memoryImage) {
                   const bool connected = beginRun() == 1;
                   memoryImage();
                   return connected;
                 });
  DeleteFileA(ostrel_test::BesideTestProgram("lives-test.log").c_str());
}

}  // namespace
