// The bridge in cyclic mode (the default) through the unchanged block: a poll
// thread reads every configured area of the soft PLC's four tables, entry 36
// hands out the newest complete image without waiting, and the status record
// tells the model how the link fares.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bridge_fixture.h"

using namespace bridge_test;

namespace {

constexpr int kStatusAt = 1000;
// The status record's words as W lines: state, age, cycles, failures, last
// exception, last failure.
const std::vector<const char*> kStatusLines = {"W1000", "W1002", "W1004", "W1006", "W1008", "W1010"};
enum StatusWord { kState, kAge, kCycles, kFailures, kLastException, kLastFailure, kStatusWords };

// A step that needs no network: far below any round trip the bridge could
// wait for, yet room for a loaded machine.
constexpr double kQuickStepMs = 60;

class CyclicRun : public BridgeRun {
 protected:
  static BridgeSettings Cyclic(int cycleMs, std::vector<Area> areas = {{"Holding", 0, 10, 0}}) {
    BridgeSettings s;
    s.Mode = "Cyclic";
    s.CycleMs = cycleMs;
    s.StatusOffset = kStatusAt;
    s.TimeoutMs = 1000;
    s.Areas = std::move(areas);
    return s;
  }

  // Lines: the given ones, then the status record's words.
  void StartCyclic(const BridgeSettings& s, std::vector<const char*> lines) {
    firstStatus = static_cast<int>(lines.size());
    lines.insert(lines.end(), kStatusLines.begin(), kStatusLines.end());
    StartRun(s, lines);
  }

  Values Data(const Values& all) const { return Values(all.begin(), all.begin() + firstStatus); }
  std::int32_t Status(const Values& all, StatusWord word) const { return all[firstStatus + word]; }

  // Steps every 5 ms until the link is current (or kSettleMs pass): the step that saw it.
  Values CurrentStep() {
    const DWORD start = GetTickCount();
    Values v = Step();
    while (Status(v, kState) != 1 && GetTickCount() - start < kSettleMs) {
      Sleep(5);
      v = Step();
    }
    return v;
  }

  // Steps every 5 ms until the data lines read expected, or kSettleMs pass.
  bool DataUntil(const Values& expected) {
    const DWORD start = GetTickCount();
    do {
      if (Data(Step()) == expected) return true;
      Sleep(5);
    } while (GetTickCount() - start < kSettleMs);
    return false;
  }

  int firstStatus = 0;
};

TEST_F(CyclicRun, AllFourTablesLandAtTheirBytesAndBits) {
  Set(10, {0x1234, -2, 7});
  Set(20, {0x7FFF, -32768}, "input");
  // Coils 5..24: bits 0, 3, 8 and 19 of the area set.
  Set(5, {1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "coil");
  // Discrete inputs 0..9: bits 1, 7 and 9.
  Set(0, {0, 1, 0, 0, 0, 0, 0, 1, 0, 1}, "discrete");
  StartCyclic(Cyclic(10, {{"Holding", 10, 3, 100}, {"Input", 20, 2, 200}, {"Coils", 5, 20, 300}, {"Discrete", 0, 10, 400}}),
              {"W100", "W102", "W104", "100", "101", "W200", "W202", "300", "301", "302", "400", "401", "W106", "402"});
  // Entry 21 returns at once: the steps see the server from the first cycle on.
  const Values first = CurrentStep();
  EXPECT_EQ(Data(first), (Values{4660, -2, 7, 0x12, 0x34, 32767, -32768, 0x09, 0x01, 0x08, 0x82, 0x02, 0, 0}));
  EXPECT_EQ(Status(first, kState), 1);
  EXPECT_GE(Status(first, kCycles), 1);
  EXPECT_EQ(Status(first, kFailures), 0);
  EXPECT_EQ(Status(first, kLastFailure), 0);
}

TEST_F(CyclicRun, AChangedRegisterIsSeenWithinTwoCycles) {
  Set(0, {1});
  StartCyclic(Cyclic(30), {"W0"});
  ASSERT_TRUE(DataUntil({1}));
  for (int value = 2; value <= 6; ++value) {
    Set(0, {value});
    // Cycles completed once the change was made; the one after the next began after it.
    const int cyclesAtChange = Status(Step(), kCycles);
    const DWORD changedAt = GetTickCount();
    for (;;) {
      const Values all = Step();
      const int cycles = Status(all, kCycles);
      if (Data(all) == Values{value}) break;
      ASSERT_LT((cycles - cyclesAtChange + 32768) % 32768, 2) << "value " << value << " not seen within two cycles";
      // A poller that completes no cycle at all must fail here, not hang the program.
      ASSERT_LT(GetTickCount() - changedAt, kSettleMs)
          << "value " << value << " not seen, no cycle completed; link state " << Status(all, kState);
      Sleep(1);
    }
  }
}

TEST_F(CyclicRun, StepsCostNoRoundTripAndAllBlocksOfAStepSeeOneImage) {
  ASSERT_TRUE(SoftPlc::Command("delay 50"));
  Set(0, {5});
  StartCyclic(Cyclic(0), {"W0"});
  ASSERT_TRUE(DataUntil({5}));
  const std::uint64_t readsBefore = SoftPlc::Status().Reads;
  longestStepMs = 0;
  constexpr int kSteps = 2000;
  for (int i = 0; i < kSteps; ++i) EXPECT_EQ(Data(Step()), (Values{5}));
  // A step mode bridge would have waited 50 ms in each of them.
  EXPECT_LT(longestStepMs, kQuickStepMs);
  EXPECT_LT(SoftPlc::Status().Reads - readsBefore, static_cast<std::uint64_t>(kSteps) / 10);
  ASSERT_TRUE(SoftPlc::Command("delay 0"));
}

struct TroubleCase {
  const char* name;
  const char* command;
  int failure;  // the last failure the record shows while stale
  DWORD watchMs;
};

void PrintTo(const TroubleCase& c, std::ostream* os) { *os << c.name; }

class ServerTrouble : public CyclicRun, public ::testing::WithParamInterface<TroubleCase> {};

// Stalled, dropped or down: entry 36 stays quick, the record goes from
// current to stale, its age growing, and back to current with new values.
TEST_P(ServerTrouble, NeverSlowsAStepAndTheRecordGoesStaleAndBack) {
  const TroubleCase& c = GetParam();
  Set(0, {11});
  StartCyclic(Cyclic(10), {"W0"});
  ASSERT_TRUE(DataUntil({11}));
  ASSERT_EQ(Status(Step(), kState), 1);
  const int failuresBefore = Status(Step(), kFailures);

  ASSERT_TRUE(SoftPlc::Command(c.command));
  Set(0, {12});
  longestStepMs = 0;
  int staleSteps = 0;
  int lastStaleAge = -1;
  bool ageGrew = false;
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < c.watchMs) {
    const Values all = Step();
    if (Status(all, kState) == 2) {
      ++staleSteps;
      EXPECT_EQ(Data(all), Values{11}) << "stale data are the last values received";
      EXPECT_EQ(Status(all, kLastFailure), c.failure);
      EXPECT_GE(Status(all, kAge), lastStaleAge) << "the age of stale data only grows";
      ageGrew = ageGrew || (lastStaleAge >= 0 && Status(all, kAge) > lastStaleAge);
      lastStaleAge = Status(all, kAge);
    }
    Sleep(5);
  }
  EXPECT_GT(staleSteps, 0) << "the record never showed stale data";
  EXPECT_TRUE(ageGrew);
  EXPECT_LT(longestStepMs, kQuickStepMs);
  EXPECT_TRUE(DataUntil({12})) << "the bridge reconnects once the server answers again";
  const Values after = Step();
  EXPECT_EQ(Status(after, kState), 1);
  EXPECT_GT(Status(after, kFailures), failuresBefore);
  EXPECT_LT(Status(after, kAge), 1000);
  EXPECT_LT(longestStepMs, kQuickStepMs);
}

const TroubleCase kTroubleCases[] = {
    {"Stalled", "stall 2500", 1, 2000},
    {"Down", "down 1500", 2, 1000},
    {"Dropped", "drop", 2, 300},
};

INSTANTIATE_TEST_SUITE_P(CyclicRun, ServerTrouble, ::testing::ValuesIn(kTroubleCases),
                         [](const ::testing::TestParamInfo<TroubleCase>& info) { return info.param.name; });

TEST_F(CyclicRun, AnExceptionForOneAreaLeavesTheOthersCurrent) {
  Set(0, {21});
  Set(0, {31}, "input");
  StartCyclic(Cyclic(10, {{"Holding", 0, 4, 0}, {"Input", 0, 4, 100}}), {"W0", "W100"});
  ASSERT_TRUE(DataUntil({21, 31}));
  ASSERT_TRUE(SoftPlc::Command("refuse input on"));
  Set(0, {32}, "input");
  Set(0, {22});
  EXPECT_TRUE(DataUntil({22, 31})) << "the holding area moves on, the refused one keeps its value";
  const Values refused = Step();
  EXPECT_EQ(Status(refused, kState), 3) << "current, but an area refused";
  EXPECT_EQ(Status(refused, kLastException), 2);
  EXPECT_EQ(Status(refused, kFailures), 0) << "a refusal is no link failure";
  EXPECT_EQ(Status(refused, kLastFailure), 0);
  ASSERT_TRUE(SoftPlc::Command("refuse input off"));
  EXPECT_TRUE(DataUntil({22, 32}));
}

TEST_F(CyclicRun, UnchangedSettingsKeepThePollerAndItsConnection) {
  Set(0, {41});
  StartCyclic(Cyclic(10), {"W0"});
  ASSERT_TRUE(DataUntil({41}));
  const std::uint64_t connections = SoftPlc::Status().Connections;
  for (int i = 0; i < 5; ++i) {
    const double start = NowMs();
    EXPECT_EQ(canSimulate(block.data()), 1);
    EXPECT_LT(NowMs() - start, kQuickStepMs) << "entry 21 on unchanged settings returns at once";
  }
  EXPECT_EQ(SoftPlc::Status().Connections, connections);
  // Changed settings: a new poller, a new connection, the new area soon.
  Set(50, {51});
  WriteSettings(Cyclic(10, {{"Holding", 50, 1, 0}}));
  EXPECT_EQ(canSimulate(block.data()), 1);
  EXPECT_TRUE(DataUntil({51}));
  EXPECT_EQ(SoftPlc::Status().Connections, connections + 1);
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The log beside the bridge tells a user why values are stale: the run's
// settings, the areas left out, the connection, and an area's exceptions
// when they begin and end, however many cycles they last.
TEST_F(CyclicRun, TheLogBesideTheBridgeNamesWhatHappened) {
  const std::string log = ostrel_test::BesideTestProgram("cyclic-test.log");
  DeleteFileA(log.c_str());
  BridgeSettings s = Cyclic(5, {{"Holding", 0, 4, 0}, {"Input", 0, 4, 4}, {"Discrete", 0, 8, 20}});
  s.LogFile = "cyclic-test.log";
  ASSERT_TRUE(SoftPlc::Command("refuse discrete on"));
  Set(0, {71});
  StartCyclic(s, {"W0"});
  ASSERT_TRUE(DataUntil({71}));
  Sleep(100);  // some twenty cycles, each with its exception
  ASSERT_TRUE(SoftPlc::Command("refuse discrete off"));
  Set(0, {72});
  ASSERT_TRUE(DataUntil({72}));
  Sleep(600);  // the log's writer writes on its own thread, within its 400 ms linger
  const std::string text = FileText(log);
  EXPECT_NE(text.find("settings from "), std::string::npos) << "the log names the file read:\n" << text;
  EXPECT_NE(text.find("run start: Host=127.0.0.1"), std::string::npos) << text;
  EXPECT_NE(text.find("Mode=Cyclic CycleMs=5"), std::string::npos) << text;
  EXPECT_NE(text.find("left out [Area2] (image 4..11): it overlaps [Area1] (image 0..7)"), std::string::npos) << text;
  EXPECT_NE(text.find(": connected\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("PLC1 127.0.0.1:"), std::string::npos) << "every line names its PLC:\n" << text;
  const std::string exception = "Discrete 0..7: illegal data address (Modbus exception 2, 0x02); its bytes keep their values";
  const std::size_t first = text.find(exception);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find(exception, first + 1), std::string::npos) << "an area refused in every cycle, logged once:\n" << text;
  EXPECT_NE(text.find("Discrete 0..7 is answered again", first), std::string::npos) << text;
  EXPECT_EQ(text.find("\n2"), text.find("\r\n2") + 1) << "lines end in CR LF";
}

// The poller ends IdleStopMs after the last entry 21 or 36 and starts again with the next.
TEST_F(CyclicRun, PollingEndsWhenStepsPauseAndResumesWithThem) {
  Set(0, {61});
  BridgeSettings s = Cyclic(10);
  s.IdleStopMs = 1000;
  StartCyclic(s, {"W0"});
  ASSERT_TRUE(DataUntil({61}));
  const std::uint64_t connections = SoftPlc::Status().Connections;
  Sleep(1500);
  Set(0, {62});
  const Values resumed = Step();
  EXPECT_EQ(Data(resumed), Values{61}) << "the first step after the pause has only the last image";
  EXPECT_TRUE(DataUntil({62}));
  EXPECT_EQ(SoftPlc::Status().Connections, connections + 1) << "the ended poller's connection was closed";
}

// A block freed by its host, the bridge is unloaded within a second: the
// poll thread held it, saw its caller's module gone, and let it go on its way out.
TEST(BridgeLifetime, TheBridgeIsUnloadedSoonAfterTheHostFreesIt) {
  if (!SoftPlc::Available()) GTEST_SKIP() << "no soft PLC: run through run_bridge_tests.py";
  BridgeSettings s;
  s.Mode = "Cyclic";
  s.CycleMs = 10;
  s.Count = 4;
  WriteSettings(s);
  {
    BridgeRunner runner;
    ASSERT_TRUE(runner.Run(20));
    ASSERT_NE(GetModuleHandleA("OSL_S7AG.DLL"), nullptr);
  }
  const DWORD freedAt = GetTickCount();
  while (GetModuleHandleA("OSL_S7AG.DLL") != nullptr && GetTickCount() - freedAt < 10000) Sleep(10);
  EXPECT_EQ(GetModuleHandleA("OSL_S7AG.DLL"), nullptr) << "still loaded 10 s after FreeLibrary";
  EXPECT_LT(GetTickCount() - freedAt, 1000u) << "the bridge outlived its last caller by a second";
}

// A second copy of this program runs a block and exits in the middle of the
// run; the loader must not wait for the poll thread.
constexpr int kChildExitCode = 37;
constexpr const char* kChildVariable = "OSTREL_BRIDGE_EXIT_CHILD";

TEST(BridgeLifetime, ChildRunExitsMidRun) {
  const char* stampFile = std::getenv(kChildVariable);
  if (stampFile == nullptr) GTEST_SKIP() << "runs only as the child of ExitingMidRunEndsAtOnceWithItsCode";
  BridgeSettings s;
  s.Mode = "Cyclic";
  s.CycleMs = 5;
  s.Count = 4;
  WriteSettings(s);
  BridgeRunner runner;
  runner.Run(200);
  // The moment of exit, for the parent to time the exit.
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const HANDLE file = CreateFileA(stampFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, &now, sizeof now, &written, nullptr);
  CloseHandle(file);
  std::exit(kChildExitCode);
}

TEST(BridgeLifetime, ExitingMidRunEndsAtOnceWithItsCode) {
  if (!SoftPlc::Available()) GTEST_SKIP() << "no soft PLC: run through run_bridge_tests.py";
  char program[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(nullptr, program, sizeof program), 0u);
  const std::string stamp = ostrel_test::BesideTestProgram("exit-child.stamp");
  DeleteFileA(stamp.c_str());
  ASSERT_TRUE(SetEnvironmentVariableA(kChildVariable, stamp.c_str()));
  std::string commandLine = std::string("\"") + program + "\" --gtest_filter=BridgeLifetime.ChildRunExitsMidRun";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  const BOOL started =
      CreateProcessA(program, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child);
  SetEnvironmentVariableA(kChildVariable, nullptr);
  ASSERT_TRUE(started);
  const DWORD waited = WaitForSingleObject(child.hProcess, 60000);
  LARGE_INTEGER ended;
  QueryPerformanceCounter(&ended);
  DWORD code = 0;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  ASSERT_EQ(waited, WAIT_OBJECT_0) << "the child did not exit";
  EXPECT_EQ(code, static_cast<DWORD>(kChildExitCode));
  const HANDLE file = CreateFileA(stamp.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << "the child ran no block";
  LARGE_INTEGER exiting{};
  DWORD read = 0;
  ReadFile(file, &exiting, sizeof exiting, &read, nullptr);
  CloseHandle(file);
  DeleteFileA(stamp.c_str());
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  const double exitMs = 1000.0 * static_cast<double>(ended.QuadPart - exiting.QuadPart) / static_cast<double>(frequency.QuadPart);
  std::printf("the child took %.1f ms from exit to its end\n", exitMs);
  // Waiting for the poll thread's idle end would take IdleStopMs.
  EXPECT_LT(exitMs, 1500.0);
}

}  // namespace
