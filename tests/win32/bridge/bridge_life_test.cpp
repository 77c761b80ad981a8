// The bridge's life against the host's, under Wine through the unchanged
// block (run_plcs_tests.py's servers): each case one way a host used to
// lose time, data or the bridge's connection.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plcs_host.h"

using namespace bridge_test;

namespace {

constexpr int kStatusAt = 1000;

std::string OnePlc(int port, const std::string& keys, const char* log = "life-test.log") {
  return std::string("[Bridge]\nLogFile=") + log + "\n[PLC1]\nHost=127.0.0.1\nPort=" + std::to_string(port) +
         "\nStatusOffset=" + std::to_string(kStatusAt) + "\n" + keys +
         "[Area1]\nTable=Holding\nFirst=0\nCount=4\nImageOffset=0\n";
}

int Silent() { return EnvPort("OSTREL_TRICKY_SILENT_PORT"); }

bool Loaded() { return GetModuleHandleA("OSL_S7AG.DLL") != nullptr; }

void ClearLog(const char* name) { DeleteFileA(ostrel_test::BesideTestProgram(name).c_str()); }

class BridgeLife : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Silent() == 0 || !SoftPlc::Available()) GTEST_SKIP() << "no servers: run through run_plcs_tests.py";
    // The earlier test's bridge goes as soon as its poller sees its host gone.
    const double start = NowMs();
    while (Loaded() && NowMs() - start < 2000) Sleep(5);
    ASSERT_FALSE(Loaded()) << "a bridge left loaded by an earlier test";
    ClearLog("life-test.log");
  }
};

// The longest a cyclic run start may take on a busy machine: far below any
// TimeoutMs these tests set, so a start that waits for a PLC stands out.
constexpr double kRunStartBoundMs = 1000;

// Wait until the earlier host's bridge is gone (its poller sees the host gone).
void AwaitUnload() {
  const double start = NowMs();
  while (Loaded() && NowMs() - start < 2000) Sleep(5);
}

// A cyclic run start never waits for a PLC: not for one that takes
// requests and answers none, not for a connect that never completes.
TEST_F(BridgeLife, ACyclicRunStartReturnsAtOnceWhateverThePlcDoes) {
  const struct {
    const char* Plc;
    int Port;
  } cases[] = {{"silent", Silent()}, {"a connect that never completes", EnvPort("OSTREL_HANGING_CONNECT_PORT")}};
  for (const auto& c : cases) {
    ASSERT_NE(c.Port, 0) << c.Plc;
    AwaitUnload();
    WriteIni(OnePlc(c.Port, "TimeoutMs=8000\n"));
    BlocksHost host({{"W0"}, {"W0"}});
    const double start = NowMs();
    host.Start();
    const double took = NowMs() - start;
    std::printf("a cyclic run start against %s took %.0f ms (TimeoutMs=8000)\n", c.Plc, took);
    EXPECT_LT(took, kRunStartBoundMs) << c.Plc;
    const double stepStart = NowMs();
    host.Step(0);
    host.Step(1);
    EXPECT_LT(NowMs() - stepStart, kRunStartBoundMs) << c.Plc;
  }
}

// Changed settings while the old poller waits in a receive: the old poller
// is stopped and left to end by itself, so entry 21 costs at most the new
// poller's 50 ms of grace for its first cycle.
TEST_F(BridgeLife, ASettingsChangeReturnsAtOnce) {
  constexpr int kTimeoutMs = 8000;
  WriteIni(OnePlc(Silent(), "TimeoutMs=" + std::to_string(kTimeoutMs) + "\n"));
  BlocksHost host({{"W0"}});
  host.Step(0);  // a first entry 36 starts the poller without waiting
  Sleep(100);
  WriteIni(OnePlc(Silent(), "TimeoutMs=" + std::to_string(kTimeoutMs) + "\nCycleMs=20\n"));
  const double start = NowMs();
  host.Start();
  const double took = NowMs() - start;
  std::printf("entry 21 after a settings change took %.0f ms (TimeoutMs=%d)\n", took, kTimeoutMs);
  EXPECT_LT(took, kRunStartBoundMs);
  const std::string log = ReadBesideProgram("life-test.log");
  EXPECT_NE(log.find("the settings changed"), std::string::npos) << "the old poller's end is logged:\n" << log;
}

// The host frees the block while the poller waits 8 s for a reply: the
// bridge is gone within a second.
TEST_F(BridgeLife, FreedMidReceiveTheBridgeIsGoneWithinASecond) {
  WriteIni(OnePlc(Silent(), "TimeoutMs=8000\n"));
  {
    BlocksHost host({{"W0"}});
    host.Step(0);
    Sleep(300);
    ASSERT_TRUE(Loaded());
  }
  const double freed = NowMs();
  while (Loaded() && NowMs() - freed < 10000) Sleep(5);
  const double gone = NowMs() - freed;
  std::printf("the bridge was unloaded %.0f ms after its last caller\n", gone);
  EXPECT_LT(gone, 1000.0);
}

// Four blocks and a first cycle longer than 2 s: one poller, started once,
// still running when the steps begin.
TEST_F(BridgeLife, AFirstCycleLongerThanTwoSecondsStartsOnePollerForFourBlocks) {
  WriteIni(OnePlc(Silent(), "TimeoutMs=2500\n"));
  BlocksHost host({{"W0"}, {"W0"}, {"W0"}, {"W0"}});
  const double start = NowMs();
  host.Start();
  const double took = NowMs() - start;
  EXPECT_LT(took, 2500 + 500.0) << "only the first block's entry 21 waits";
  for (int step = 0; step < 20; ++step) {
    for (std::size_t k = 0; k < 4; ++k) host.Step(k);
    Sleep(20);
  }
  const std::string log = ReadBesideProgram("life-test.log");
  EXPECT_EQ(log.find("run start"), log.rfind("run start")) << "one poller start:\n" << log;
  EXPECT_EQ(log.find("polling ends"), std::string::npos) << log;
}

// A run started shortly before the idle end: entry 21 feeds the activity
// clock too, so the poller, its connection and its counts go on.
TEST_F(BridgeLife, ARunStartedJustBeforeTheIdleEndKeepsThePoller) {
  WriteIni("[Bridge]\nIdleStopMs=1000\nLogFile=life-test.log\n[PLC1]\nPort=" + std::to_string(SoftPlc::Port()) +
           "\nTimeoutMs=1000\nCycleMs=10\nStatusOffset=" + std::to_string(kStatusAt) + "\n");
  BlocksHost host({{"W" + std::to_string(kStatusAt)}});
  ASSERT_TRUE(host.Start());
  ASSERT_TRUE(host.AwaitCurrent(0, {0}));
  const std::uint64_t connections = SoftPlc::Status().Connections;
  Sleep(900);
  ASSERT_TRUE(host.Start());
  Sleep(500);
  host.Step(0);
  EXPECT_EQ(SoftPlc::Status().Connections, connections) << "the same connection";
  const std::string log = ReadBesideProgram("life-test.log");
  EXPECT_EQ(log.find("polling ends"), std::string::npos) << log;
}

// A host that steps every 2.5 s: the poller runs on between the steps, so
// each step sees data about one cycle old, on the same connection.
TEST_F(BridgeLife, StepsSecondsApartSeeFreshDataOnOneConnection) {
  WriteIni(OnePlc(SoftPlc::Port(), "TimeoutMs=1000\nCycleMs=10\n"));
  BlocksHost host({{"W" + std::to_string(kStatusAt), "W" + std::to_string(kStatusAt + 2)}});
  ASSERT_TRUE(host.Start());
  ASSERT_TRUE(host.AwaitCurrent(0, {0}));
  const std::uint64_t connections = SoftPlc::Status().Connections;
  for (int step = 0; step < 3; ++step) {
    Sleep(2500);
    const Values v = host.Step(0);
    EXPECT_EQ(v[0], 1) << "step " << step;
    EXPECT_LT(v[1], 100) << "the data's age at step " << step;
  }
  EXPECT_EQ(SoftPlc::Status().Connections, connections) << "no reconnect between steps";
}

// Two blocks of one step, called 0.2 ms apart, get one image; the poller
// publishes a new one every 10 ms.
TEST_F(BridgeLife, TheBlocksOfOneStepSeeOneSnapshot) {
  WriteIni(OnePlc(SoftPlc::Port(), "TimeoutMs=1000\nCycleMs=10\n"));
  const std::string cycles = "W" + std::to_string(kStatusAt + 4);
  BlocksHost host({{cycles}, {cycles}});
  ASSERT_TRUE(host.Start());
  constexpr int kSteps = 1500;
  int differing = 0;
  int changes = 0;
  std::int32_t last = -1;
  for (int step = 0; step < kSteps; ++step) {
    const std::int32_t a = host.Step(0)[0];
    const double at = NowMs();
    while (NowMs() - at < 0.2) {
    }
    const std::int32_t b = host.Step(1)[0];
    differing += a != b;
    changes += a != last;
    last = a;
    Sleep(1);
  }
  std::printf("%d of %d steps saw two images; the image changed %d times\n", differing, kSteps, changes);
  EXPECT_EQ(differing, 0);
  EXPECT_GT(changes, 10) << "the steps saw new cycles too";
}

// Step mode, and a host that calls entry 36 without entry 21: the first
// step waits for one exchange's timeout, not for a connect and then a read.
TEST_F(BridgeLife, StepModesFirstCallWithoutEntry21WaitsOneTimeout) {
  constexpr int kTimeoutMs = 1000;
  WriteIni("[Bridge]\nMode=Step\nLogFile=life-test.log\n[PLC1]\nPort=" + std::to_string(Silent()) +
           "\nTimeoutMs=" + std::to_string(kTimeoutMs) + "\n");
  BlocksHost host({{"W0"}});
  const double start = NowMs();
  host.Step(0);
  const double took = NowMs() - start;
  std::printf("step mode's first entry 36 took %.0f ms (TimeoutMs=%d)\n", took, kTimeoutMs);
  EXPECT_LT(took, 1.5 * kTimeoutMs);
}

// A PLC that is down, with every wait set to zero and the host idle: the
// poller's attempts are paced by the backoff's floor.
TEST_F(BridgeLife, APlcThatIsDownCostsWellUnderOnePercentOfACore) {
  const int closed = EnvPort("OSTREL_CLOSED_PORT");
  WriteIni("[Bridge]\nIdleStopMs=0\nLogFile=life-test.log\n[PLC1]\nPort=" + std::to_string(closed) +
           "\nReconnectMs=0\nReconnectMaxMs=0\nCycleMs=0\nTimeoutMs=200\n");
  BlocksHost host({{"W0"}});
  host.Start();
  FILETIME created, exited, kernel0, user0, kernel1, user1;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel0, &user0);
  constexpr DWORD kWatchMs = 3000;
  Sleep(kWatchMs);
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel1, &user1);
  const auto ticks = [](const FILETIME& t) { return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  const double cpuMs = static_cast<double>(ticks(kernel1) - ticks(kernel0) + ticks(user1) - ticks(user0)) / 10000.0;
  std::printf("a downed PLC cost %.1f ms of CPU in %lu ms\n", cpuMs, static_cast<unsigned long>(kWatchMs));
  EXPECT_LT(cpuMs, 0.01 * kWatchMs);
  const std::string log = ReadBesideProgram("life-test.log");
  EXPECT_NE(log.find("cannot connect: refused or closed by the server"), std::string::npos) << log;
}

}  // namespace
