// A thousand lives of the block module in one process: loaded (its suite
// units started: HXSTRING7.DLL, the registry's options, the shared lists;
// OSL_S7AG.DLL loaded as its import), a block created and disposed, freed and
// really unloaded. The handles and the heap of the process must end where
// they began: the static runtime of each life gives back its locks and its
// exception pool. (The bridge's lives: tests/win32/bridge/bridge_lives_test.cpp.)
//
// Slack, after a warm-up of ten lives: 4 handles (Wine may open an internal
// one once; a semaphore lost per life leaves 1000) and 4 KiB of heap (the
// runtime's exception pool lost per life leaves 18 MiB). Measured: no change.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "module_under_test.h"
#include "process_usage.h"

namespace {

constexpr int kLives = 1000;
constexpr int kWarmUpLives = 10;
constexpr long long kHandleSlack = 4;
constexpr long long kHeapSlack = 4 * 1024;

using InitFn = void(__stdcall*)(void*);
using DisposeFn = void(__stdcall*)(void*);

bool Live() {
  const HMODULE module = LoadLibraryA(ostrel_test::BesideTestProgram("OstrelIn.dll").c_str());
  if (module == nullptr) return false;
  const auto init = reinterpret_cast<InitFn>(reinterpret_cast<void*>(GetProcAddress(module, "InitUserDLL")));
  const auto dispose = reinterpret_cast<DisposeFn>(reinterpret_cast<void*>(GetProcAddress(module, "DisposeUserDLL")));
  std::vector<unsigned char> block(ostrel_test::kHostRecordSize, 0);
  if (init != nullptr && dispose != nullptr) {
    init(block.data());
    dispose(block.data());
  }
  FreeLibrary(module);
  return init != nullptr && dispose != nullptr && GetModuleHandleA("OstrelIn.dll") == nullptr &&
         GetModuleHandleA("OSL_S7AG.DLL") == nullptr;
}

TEST(ModuleLives, AThousandLoadsAndUnloadsLeaveNoHandleAndNoHeap) {
  for (int k = 0; k < kWarmUpLives; ++k) ASSERT_TRUE(Live()) << "the warm-up's life " << k;
  const ostrel_test::Usage before = ostrel_test::Measure();
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < kLives; ++k) ASSERT_TRUE(Live()) << "life " << k << " failed or left a module loaded";
  const ostrel_test::Usage after = ostrel_test::Measure();
  ostrel_test::Report("OstrelIn.dll lives", before, after,
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  EXPECT_LE(after.handles - before.handles, kHandleSlack);
  EXPECT_LE(after.heapBytes - before.heapBytes, kHeapSlack);
}

}  // namespace
