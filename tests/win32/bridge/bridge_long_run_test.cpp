// A long run in cyclic mode: a million entry-36 calls through the block
// while the server goes down and comes back every second for ten seconds, so that the poll
// thread connects, fails, logs and reconnects all along. The process's
// handles and memory must end where they started.
//
// Slack as in the block's endurance test: the figures are taken after a
// warm-up that went through a whole down-and-up, so one-off set-up is behind
// them; what remains allowed is far below one lost socket, event or buffer
// per reconnect (some ten of them) or one lost allocation per call:
//   private memory  256 KiB   handles  4   heap in use  16 KiB (the poll
//   thread may hold a log line's text at either moment)
#include <windows.h>

#include <gtest/gtest.h>

#include "bridge_fixture.h"
#include "process_usage.h"

using namespace bridge_test;

namespace {

constexpr long long kCalls = 1000000;
// The calls are spread over this long at least, for the server to go down often.
constexpr DWORD kRunMs = 10000;
constexpr DWORD kWarmUpMs = 2500;
constexpr DWORD kDownEveryMs = 1000;
// Down for less than half of each second: the backoff's attempts (150, 300,
// 600 ms after the drop) reach the server soon after it is back, whatever
// the phase between the two clocks.
constexpr const char* kDown = "down 300";
constexpr long long kPrivateSlack = 256 * 1024;
constexpr long long kHeapSlack = 16 * 1024;
constexpr long long kHandleSlack = 4;

class LongRun : public BridgeRun {
 protected:
  // Steps until ms have passed since start, at least until calls have been
  // made, taking the server down every kDownEveryMs. Returns the calls made.
  long long Run(DWORD ms, long long calls) {
    const DWORD start = GetTickCount();
    DWORD lastDown = start - kDownEveryMs;
    long long made = 0;
    for (;;) {
      const DWORD elapsed = GetTickCount() - start;
      if (elapsed >= ms && made >= calls) return made;
      if (GetTickCount() - lastDown >= kDownEveryMs) {
        EXPECT_TRUE(SoftPlc::Command(kDown));
        lastDown = GetTickCount();
      }
      for (int k = 0; k < 1000; ++k) simulate(0, 0, 0, block.data(), 0, outputs.data());
      made += 1000;
      // Ahead of the spread: a pause, so the calls last the whole run.
      while (calls > 0 && made * ms > calls * static_cast<long long>(GetTickCount() - start)) Sleep(1);
    }
  }
};

TEST_F(LongRun, AMillionCallsWhileTheServerComesAndGoesLeaveNothingBehind) {
  Set(0, {99});
  BridgeSettings s;
  s.Mode = "Cyclic";
  s.CycleMs = 5;
  s.Count = 10;
  s.TimeoutMs = 300;
  StartRun(s, {"W0"});
  Run(kWarmUpMs, 0);
  const ostrel_test::Usage before = ostrel_test::Measure();
  const std::uint64_t connections = SoftPlc::Status().Connections;
  const double start = NowMs();
  const long long made = Run(kRunMs, kCalls);
  const double seconds = (NowMs() - start) / 1000;
  // The server is back: the last values are the server's.
  EXPECT_TRUE(StepUntil({99}));
  const ostrel_test::Usage after = ostrel_test::Measure();
  ostrel_test::Report("entry-36 calls while the server goes down every second", before, after, seconds);
  std::printf("%lld calls\n", made);
  EXPECT_GE(made, kCalls);
  EXPECT_GE(SoftPlc::Status().Connections - connections, kRunMs / kDownEveryMs / 2) << "the poller reconnected all along";
  EXPECT_LE(after.privateBytes - before.privateBytes, kPrivateSlack);
  EXPECT_LE(after.heapBytes - before.heapBytes, kHeapSlack);
  EXPECT_LE(after.handles - before.handles, kHandleSlack);
}

}  // namespace
