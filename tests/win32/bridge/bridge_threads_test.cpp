// A host that breaks the one-thread contract, under Wine against the soft
// PLC (run_plcs_tests.py): two threads step (entry 36) while a third starts
// runs (entry 21) over and over, in step and in cyclic mode. The bridge must
// not crash, and the image a thread was handed must not change until that
// thread calls again (the status record's age and cycle count change with
// every new snapshot, so a write into a held image shows).
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "module_under_test.h"
#include "plcs_host.h"

using namespace bridge_test;

namespace {

constexpr int kStatusAt = 1000;
constexpr int kStatusBytes = 16;
constexpr DWORD kRunForMs = 2000;
// How long a stepping thread holds its image before it looks again.
constexpr double kHoldMs = 0.05;

using BeginRunFn = std::uint16_t(__stdcall*)();
using MemoryImageFn = const std::uint8_t*(__stdcall*)();

bool Loaded() { return GetModuleHandleA("OSL_S7AG.DLL") != nullptr; }

struct Counts {
  std::atomic<long> Steps{0};
  std::atomic<long> Runs{0};
  std::atomic<long> Changed{0};
  std::atomic<long> Empty{0};
};

void StepFor(MemoryImageFn memoryImage, const std::atomic<bool>& done, Counts& counts) {
  std::uint8_t held[kStatusBytes];
  while (!done.load()) {
    const std::uint8_t* image = memoryImage();
    if (image == nullptr) {
      ++counts.Empty;
      continue;
    }
    std::memcpy(held, image + kStatusAt, sizeof held);
    const double at = NowMs();
    while (NowMs() - at < kHoldMs) {
    }
    if (std::memcmp(held, image + kStatusAt, sizeof held) != 0) ++counts.Changed;
    ++counts.Steps;
  }
}

class BridgeThreads : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!SoftPlc::Available()) GTEST_SKIP() << "no soft PLC: run through run_plcs_tests.py";
    // An earlier test's bridge may still be loaded: this test then shares it.
    const double start = NowMs();
    while (Loaded() && NowMs() - start < 1000) Sleep(5);
  }
};

TEST_P(BridgeThreads, TwoThreadsSteppingWhileAThirdStartsRunsNeitherCrashNorTear) {
  // IdleStopMs: the pollers end soon after the test, which stays loaded itself.
  WriteIni(std::string("[Bridge]\nMode=") + GetParam() + "\nIdleStopMs=300\nLogFile=threads-test.log\n[PLC1]\nPort=" +
           std::to_string(SoftPlc::Port()) + "\nTimeoutMs=1000\nCycleMs=0\nStatusOffset=" + std::to_string(kStatusAt) +
           "\n[Area1]\nTable=Holding\nFirst=0\nCount=50\nImageOffset=0\n");
  const HMODULE bridge = LoadLibraryA(ostrel_test::BesideTestProgram("OSL_S7AG.DLL").c_str());
  ASSERT_NE(bridge, nullptr);
  const auto beginRun = reinterpret_cast<BeginRunFn>(reinterpret_cast<void*>(GetProcAddress(bridge, MAKEINTRESOURCEA(21))));
  const auto memoryImage =
      reinterpret_cast<MemoryImageFn>(reinterpret_cast<void*>(GetProcAddress(bridge, MAKEINTRESOURCEA(36))));
  ASSERT_TRUE(beginRun != nullptr && memoryImage != nullptr);
  std::atomic<bool> done{false};
  Counts counts;
  std::thread runs([&] {
    while (!done.load()) {
      beginRun();
      ++counts.Runs;
      Sleep(2);
    }
  });
  std::thread a(StepFor, memoryImage, std::cref(done), std::ref(counts));
  std::thread b(StepFor, memoryImage, std::cref(done), std::ref(counts));
  Sleep(kRunForMs);
  done.store(true);
  a.join();
  b.join();
  runs.join();
  FreeLibrary(bridge);
  std::printf("%s mode: %ld steps and %ld run starts from three threads, %ld images changed while held\n", GetParam(),
              counts.Steps.load(), counts.Runs.load(), counts.Changed.load());
  EXPECT_GT(counts.Steps.load(), 100);
  EXPECT_GT(counts.Runs.load(), 10);
  EXPECT_EQ(counts.Empty.load(), 0);
  EXPECT_EQ(counts.Changed.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, BridgeThreads, ::testing::Values("Step", "Cyclic"));

}  // namespace
