// A long session in one host process: a thousand blocks created, loaded,
// run and disposed, then a million steps of a 50-line block. The process's
// heap, its private memory and its handles must end where they started.
//
// Slack: the figures are taken after a warm-up that has done every kind of
// call ten times, so one-off allocations (msvcrt's and Wine's lazy set-up)
// are already behind them. What remains allowed is below what one lost
// allocation per block (1000 of them, 16 bytes at least each) or per step (a
// million) would leave, so any leak of that kind fails:
//   heap bytes in use    4 KiB  (measured: no change at all)
//   private memory     256 KiB  (the heap may commit a few more pages as its
//                                free space fragments; measured: no change,
//                                and a lost instance per block is 3 MB)
//   handles                  4  (Wine may open an internal handle once;
//                                measured: no change)
#include <windows.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hosted_block.h"
#include "process_usage.h"
#include "section_file.h"

using namespace ostrel_test;

namespace {

constexpr int kInstances = 1000;
constexpr int kSteps = 1000000;
constexpr long long kHeapSlack = 4 * 1024;
constexpr long long kPrivateSlack = 256 * 1024;
constexpr long long kHandleSlack = 4;

void ExpectNoGrowth(const Usage& before, const Usage& after) {
  EXPECT_LE(after.heapBytes - before.heapBytes, kHeapSlack);
  EXPECT_LE(after.privateBytes - before.privateBytes, kPrivateSlack);
  EXPECT_LE(after.handles - before.handles, kHandleSlack);
}

// Fifty lines, most of them long enough that each is a heap allocation of
// its own, and a comment long enough to need the two-piece cut.
std::string FiftyLineSection() {
  const char* const pattern[] = {"W4 // conveyor belt speed", "7", "$1F // valve position, upper",
                                 "w 0x10", "12 //" "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"};
  std::string section = "50\r\n";
  for (int k = 0; k < 50; ++k) section += std::string(pattern[k % 5]) + "\r\n";
  return section;
}

class Endurance : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.Ready());
    host.plc.Reset();
    handle = file.Open(OF_READ);
    // Every kind of call once, so that one-off set-up is behind the first figures.
    for (int i = 0; i < 10; ++i) LifeOfABlock(1000);
  }

  void LifeOfABlock(int steps) {
    host.Create();
    file.Rewind();
    host.Read(handle);
    host.OutputNames();
    host.CanSimulate();
    for (int s = 0; s < steps; ++s) host.Step();
    host.Dispose();
  }

  HostedBlock host;
  SectionFile file{FiftyLineSection()};
  std::uint32_t handle = 0;
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(Endurance, AThousandBlocksLeaveNothingBehind) {
  const Usage before = Measure();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kInstances; ++i) LifeOfABlock(1);
  const Usage after = Measure();
  Report("1000 blocks created, loaded, described, run and disposed", before, after, SecondsSince(start));
  ExpectNoGrowth(before, after);
}

TEST_F(Endurance, AMillionStepsOfFiftyLinesLeaveNothingBehind) {
  host.Create();
  file.Rewind();
  host.Read(handle);
  ASSERT_EQ(host.OutputNames().size(), 50u);
  host.CanSimulate();
  host.plc.Poke(4, {0x12, 0x34});
  host.Step();
  const Usage before = Measure();
  const auto start = std::chrono::steady_clock::now();
  for (int s = 0; s < kSteps; ++s) host.Step();
  const double seconds = SecondsSince(start);
  const Usage after = Measure();
  Report("1000000 steps of a 50-line block", before, after, seconds);
  ExpectNoGrowth(before, after);
  // The last step still read the image.
  EXPECT_TRUE(host.OutputIs(0, 0x1234));
  host.Dispose();
}

}  // namespace
