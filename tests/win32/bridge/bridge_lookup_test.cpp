// A name lookup that hangs, against the tests' own bridge (its resolver's
// seam: OSTREL_TEST_LOOKUP_MS makes every lookup hang that long first). The
// lookup runs on a thread nobody waits for: in step mode a run start and
// every step wait at most TimeoutMs in all, in cyclic mode a run start and
// the steps return at once, and once the host frees the block polling ends
// within a second; the bridge itself goes once the lookup has returned.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "module_under_test.h"
#include "plcs_host.h"

using namespace bridge_test;

namespace {

constexpr DWORD kLookupHangsMs = 3000;
constexpr int kTimeoutMs = 300;
// A step's bound and what a busy machine adds to it.
constexpr double kSlackMs = 250;
constexpr double kUnloadBoundMs = 1000;

bool Loaded() { return GetModuleHandleA("OSL_S7AG.DLL") != nullptr; }

std::string Log() {
  std::ifstream in(ostrel_test::BesideTestProgram("lookup-test.log"), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Ini(const char* mode) {
  // Port 1: nobody listens there, so once the name resolves the connect is refused.
  return std::string("[Bridge]\nMode=") + mode + "\nLogFile=lookup-test.log\n[PLC1]\nHost=localhost\nPort=1\nTimeoutMs=" +
         std::to_string(kTimeoutMs) + "\nStatusOffset=1000\n";
}

class HangingLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    const double start = NowMs();
    while (Loaded() && NowMs() - start < kLookupHangsMs + 2000) Sleep(5);
    ASSERT_FALSE(Loaded()) << "a bridge left loaded by an earlier test";
    DeleteFileA(ostrel_test::BesideTestProgram("lookup-test.log").c_str());
    SetEnvironmentVariableA("OSTREL_TEST_LOOKUP_MS", std::to_string(kLookupHangsMs).c_str());
  }
  void TearDown() override { SetEnvironmentVariableA("OSTREL_TEST_LOOKUP_MS", nullptr); }
};

TEST_F(HangingLookup, StepModeWaitsAtMostTimeoutMsPerStep) {
  WriteIni(Ini("Step"));
  BlocksHost host({{"W1000"}});
  double start = NowMs();
  host.Start();
  double longest = NowMs() - start;
  // Steps until well past the lookup's end: the first waits for it, the
  // later ones for the backoff's attempts.
  const double began = NowMs();
  while (NowMs() - began < kLookupHangsMs + 1000) {
    start = NowMs();
    host.Step(0);
    longest = std::max(longest, NowMs() - start);
    Sleep(20);
  }
  std::printf("the longest step-mode run start or step took %.0f ms (TimeoutMs=%d, lookup hanging %lu ms)\n", longest,
              kTimeoutMs, static_cast<unsigned long>(kLookupHangsMs));
  EXPECT_LT(longest, kTimeoutMs + kSlackMs);
}

TEST_F(HangingLookup, CyclicModeNeverWaitsAndPollingEndsWithinASecondOfTheUnload) {
  WriteIni(Ini("Cyclic"));
  double freedAt = 0;
  {
    BlocksHost host({{"W1000"}});
    const double start = NowMs();
    host.Start();
    for (int step = 0; step < 10; ++step) host.Step(0);
    const double took = NowMs() - start;
    EXPECT_LT(took, kSlackMs) << "a run start and ten steps";
    Sleep(200);
    ASSERT_TRUE(Loaded());
    const double freeing = NowMs();
    host.Free();
    freedAt = NowMs();
    EXPECT_LT(freedAt - freeing, kUnloadBoundMs) << "the host's unload returns at once";
  }
  while (Log().find("polling ends") == std::string::npos && NowMs() - freedAt < kUnloadBoundMs + kSlackMs) Sleep(10);
  const double pollingEnded = NowMs() - freedAt;
  std::printf("polling ended %.0f ms after the unload\n", pollingEnded);
  EXPECT_LT(pollingEnded, kUnloadBoundMs + kSlackMs) << Log();
  // The lookup's thread holds the bridge until its lookup returns, then it goes.
  while (Loaded() && NowMs() - freedAt < kLookupHangsMs + 2000) Sleep(10);
  std::printf("the bridge was unloaded %.0f ms after its last caller\n", NowMs() - freedAt);
  EXPECT_FALSE(Loaded());
}

}  // namespace
