// The bridge with several PLCs through the unchanged block, under Wine,
// against servers side by side on free loopback ports (run_plcs_tests.py):
// two soft PLCs, Debian's pymodbus, and scripted servers that answer out of
// order, with an id nothing waits for, close with requests outstanding, take
// one request at a time (keeping or dropping the rest), answer slowly, send
// every reply twice, or stay silent. Also the bridge's life: a stop that
// reaches the I/O, an unload soon after the last caller goes, a run that
// outlasts a slow first cycle, one snapshot per host step, and a PLC that is
// down costing next to nothing.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peer_tables.h"
#include "module_under_test.h"
#include "plcs_host.h"

using namespace bridge_test;

namespace {

// The status record's words at a PLC's StatusOffset.
enum StatusWord { kState = 0, kAge = 2, kCycles = 4, kFailures = 6, kLastException = 8, kLastFailure = 10, kFailedAreas = 12 };
constexpr double kQuickMs = 60;
constexpr std::size_t kImageSize = 65536;
// Data kept current by a 10 ms cycle are never older than this on a loaded machine.
constexpr int kFreshAgeMs = 250;

std::string W(int byte) { return "W" + std::to_string(byte); }

// The keys given first: the first of a key named twice counts.
std::string Plc(int n, int port, const std::string& more = "") {
  return "[PLC" + std::to_string(n) + "]\nHost=127.0.0.1\nPort=" + std::to_string(port) + "\n" + more +
         "TimeoutMs=1000\nReconnectMs=100\nReconnectMaxMs=400\nCycleMs=10\n";
}

std::string Area(int n, int plc, const char* table, int first, int count, int offset) {
  return "[Area" + std::to_string(n) + "]\nPLC=" + std::to_string(plc) + "\nTable=" + table + "\nFirst=" +
         std::to_string(first) + "\nCount=" + std::to_string(count) + "\nImageOffset=" + std::to_string(offset) + "\n";
}

std::int32_t Signed(std::uint16_t word) { return static_cast<std::int16_t>(word); }

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class SeveralPlcs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SoftPlc::Available() || !second.Available() || EnvPort("OSTREL_PEER_PORT") == 0)
      GTEST_SKIP() << "no servers: run through run_plcs_tests.py";
    for (SoftPlcInstance* plc : {&first, &second}) {
      ASSERT_TRUE(plc->Command("pattern off"));
      ASSERT_TRUE(plc->Command("delay 0"));
      ASSERT_TRUE(plc->Command("refuse holding off"));
      ASSERT_TRUE(plc->Command("refuse input off"));
    }
  }

  // PLC1 and PLC2 the soft PLCs, PLC3 pymodbus; status records at 1000, 1016, 1032.
  static std::string ThreePlcs() {
    return "[Bridge]\nLogFile=plcs-test.log\n" + Plc(1, SoftPlc::Port(), "StatusOffset=1000\nMaxInFlight=4\n") +
           Plc(2, EnvPort("OSTREL_SOFTPLC2_PORT"), "StatusOffset=1016\n") +
           Plc(3, EnvPort("OSTREL_PEER_PORT"), "StatusOffset=1032\n") + Area(1, 1, "Holding", 0, 4, 0) +
           Area(2, 1, "Input", 0, 2, 50) + Area(3, 2, "Holding", 0, 4, 100) + Area(4, 3, "Holding", 0, 4, 200) +
           Area(5, 3, "Input", 10, 2, 300);
  }

  SoftPlcInstance first{1};
  SoftPlcInstance second{2};
};

// Lines: the data, then state, age and failed areas of PLC1, PLC2, PLC3.
const std::vector<std::string> kThreeLines = {W(0), W(2), W(50), W(100), W(102), W(200), W(202), W(300),
                                              W(1000), W(1002), W(1012), W(1016), W(1018), W(1028),
                                              W(1032), W(1034), W(1044)};
enum Line { kA0, kA1, kAInput, kB0, kB1, kP0, kP1, kPInput, kS1, kAge1, kMask1, kS2, kAge2, kMask2, kS3, kAge3, kMask3 };

TEST_F(SeveralPlcs, EveryPlcsAreasLandAtTheirBytes) {
  ASSERT_TRUE(first.Command("set 0 11 12"));
  ASSERT_TRUE(first.Command("input 0 13"));
  ASSERT_TRUE(second.Command("set 0 21 22"));
  WriteIni(ThreePlcs());
  BlocksHost host({kThreeLines});
  ASSERT_TRUE(host.Start());
  ASSERT_TRUE(host.AwaitCurrent(0, {kS1, kS2, kS3})) << "every PLC's first cycle";
  const Values v = host.Step(0);
  EXPECT_EQ(v[kA0], 11);
  EXPECT_EQ(v[kA1], 12);
  EXPECT_EQ(v[kAInput], 13);
  EXPECT_EQ(v[kB0], 21);
  EXPECT_EQ(v[kB1], 22);
  EXPECT_EQ(v[kP0], Signed(PeerHolding(0)));
  EXPECT_EQ(v[kP1], Signed(PeerHolding(1)));
  EXPECT_EQ(v[kPInput], Signed(PeerInput(10)));
  for (Line state : {kS1, kS2, kS3}) EXPECT_EQ(v[state], 1);
  for (Line mask : {kMask1, kMask2, kMask3}) EXPECT_EQ(v[mask], 0);
  const std::string log = ReadBesideProgram("plcs-test.log");
  EXPECT_NE(log.find("PLC3 127.0.0.1:" + std::to_string(EnvPort("OSTREL_PEER_PORT")) + ": connected"), std::string::npos)
      << log;
}

struct TroubleCase {
  const char* name;
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  const char* command;
};

void PrintTo(const TroubleCase& c, std::ostream* os) { *os << c.name; }

class OnePlcInTrouble : public SeveralPlcs, public ::testing::WithParamInterface<TroubleCase> {};

// PLC1 stalls or goes down: its record goes stale, and the others' stay
// current with fresh data in every step, never slowed.
TEST_P(OnePlcInTrouble, NeverDelaysOrStalesTheOthers) {
  WriteIni(ThreePlcs());
  BlocksHost host({kThreeLines});
  ASSERT_TRUE(host.Start());
  ASSERT_TRUE(host.AwaitCurrent(0, {kS1, kS2, kS3}));
  ASSERT_TRUE(first.Command(GetParam().command));
  bool stale = false;
  double longest = 0;
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < 1200) {
    const double before = NowMs();
    const Values v = host.Step(0);
    longest = std::max(longest, NowMs() - before);
    stale = stale || v[kS1] == 2;
    ASSERT_EQ(v[kS2], 1) << "PLC2 at " << GetTickCount() - start << " ms";
    ASSERT_EQ(v[kS3], 1) << "PLC3 at " << GetTickCount() - start << " ms";
    ASSERT_LT(v[kAge2], kFreshAgeMs) << "PLC2's data aged";
    ASSERT_LT(v[kAge3], kFreshAgeMs) << "PLC3's data aged";
    Sleep(5);
  }
  EXPECT_TRUE(stale) << "PLC1's record never went stale";
  EXPECT_LT(longest, kQuickMs);
}

const TroubleCase kTroubleCases[] = {
    {"Stalled", "stall 1500"},
    {"Down", "down 1300"},
};

INSTANTIATE_TEST_SUITE_P(SeveralPlcs, OnePlcInTrouble, ::testing::ValuesIn(kTroubleCases),
                         [](const ::testing::TestParamInfo<TroubleCase>& info) { return info.param.name; });

TEST_F(SeveralPlcs, AnAreasRefusalSetsItsBitAndClearsWhenItIsAnsweredAgain) {
  WriteIni(ThreePlcs());
  BlocksHost host({kThreeLines});
  ASSERT_TRUE(host.Start());
  ASSERT_TRUE(first.Command("refuse input on"));
  const auto maskIs = [&host](int mask) {
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < kSettleMs) {
      const Values v = host.Step(0);
      // State 3: current, but an area refused.
      if (v[kMask1] == mask) return v[kS1] == (mask != 0 ? 3 : 1) && v[kMask2] == 0 && v[kMask3] == 0;
      Sleep(5);
    }
    return false;
  };
  EXPECT_TRUE(maskIs(0x2)) << "bit 1: PLC1's second area";
  ASSERT_TRUE(first.Command("refuse input off"));
  EXPECT_TRUE(maskIs(0));
}

// An old single-PLC file gives the image it always gave, byte for byte:
// register n at bytes 2n and 2n+1, the status record, and zero elsewhere.
TEST_F(SeveralPlcs, AnOldSinglePlcFileGivesTheSameImageByteForByte) {
  std::vector<int> values;
  for (int n = 0; n < 20; ++n) values.push_back(n * 300 - 2000);
  std::string set = "set 10";
  for (int v : values) set += " " + std::to_string(v);
  ASSERT_TRUE(first.Command(set));
  // This program calls entry 36 itself below, so it stays a caller of the
  // bridge: the idle end lets the bridge go soon after the test.
  WriteIni("[Bridge]\nIdleStopMs=300\n[Modbus]\nHost=127.0.0.1\nPort=" + std::to_string(SoftPlc::Port()) +
           "\nFirstRegister=10\nRegisterCount=20\nStatusOffset=1000\nMode=Cyclic\nCycleMs=10\nTimeoutMs=1000\n");
  BlocksHost host({{"W1000"}});
  ASSERT_TRUE(host.Start());
  ASSERT_TRUE(host.AwaitCurrent(0, {0}));
  const HMODULE bridge = GetModuleHandleA("OSL_S7AG.DLL");
  ASSERT_NE(bridge, nullptr);
  using ImageFn = const std::uint8_t*(__stdcall*)();
  const auto image = reinterpret_cast<ImageFn>(reinterpret_cast<void*>(GetProcAddress(bridge, MAKEINTRESOURCEA(36))));
  ASSERT_NE(image, nullptr);
  std::vector<std::uint8_t> expected(kImageSize, 0);
  for (int n = 0; n < 20; ++n) {
    expected[2 * (10 + n)] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(values[n]) >> 8);
    expected[2 * (10 + n) + 1] = static_cast<std::uint8_t>(values[n] & 0xFF);
  }
  expected[1001] = 1;  // state 1; failures, exception, failure, failed areas 0
  const std::uint8_t* got = image();
  std::vector<std::uint8_t> seen(got, got + kImageSize);
  // The age, the cycle count and the cycle's duration move on.
  for (int k : {1002, 1003, 1004, 1005, 1014, 1015}) seen[k] = 0;
  EXPECT_TRUE(seen == expected);
  for (std::size_t k = 0; k < seen.size(); ++k) {
    if (seen[k] != expected[k]) {
      ADD_FAILURE() << "first differing byte " << k << ": " << int(seen[k]) << " instead of " << int(expected[k]);
      break;
    }
  }
}

// A new run while the poller runs on (unchanged settings): the counts start
// again, the last run's refusal is not shown, the connection stays.
TEST_F(SeveralPlcs, ANewRunStartsTheCountsAgainWithTheConnectionKept) {
  WriteIni(ThreePlcs());
  BlocksHost host({{W(1000), W(1004), W(1006), W(1008), W(1010)}});
  ASSERT_TRUE(first.Command("refuse input on"));
  ASSERT_TRUE(host.Start());
  Values v;
  const DWORD start = GetTickCount();
  do {
    v = host.Step(0);
    Sleep(5);
  } while ((v[1] < 3 || v[3] != 2) && GetTickCount() - start < kSettleMs);
  ASSERT_EQ(v[3], 2) << "the refusal's code shown";
  ASSERT_EQ(v[0], 3) << "current, but an area refused";
  EXPECT_EQ(v[2], 0) << "a refusal is no link failure";
  ASSERT_TRUE(first.Command("refuse input off"));
  Sleep(50);
  const std::uint64_t connections = first.Status().Connections;
  ASSERT_TRUE(host.Start());
  v = host.Step(0);
  EXPECT_EQ(v[0], 1);
  EXPECT_LE(v[1], 2) << "cycles counted from the new run";
  EXPECT_EQ(v[2], 0) << "failures of the last run";
  EXPECT_EQ(v[3], 0) << "the last run's exception";
  EXPECT_EQ(v[4], 0) << "the last run's failure";
  EXPECT_EQ(first.Status().Connections, connections);
}

// Eight PLCs, three of them failing all the while, their lines interleaved
// in one log: each failing PLC's repeats are counted in a line of its own
// that quotes what it counts, and its totals show no connection it never made.
TEST_F(SeveralPlcs, EightPlcsThreeFailingEachFailingPlcsRepeatsAreCounted) {
  const int closed = EnvPort("OSTREL_CLOSED_PORT");
  const int silent = EnvPort("OSTREL_TRICKY_SILENT_PORT");
  if (closed == 0 || silent == 0) GTEST_SKIP() << "no closed port or silent server: run through run_plcs_tests.py";
  const int ports[] = {SoftPlc::Port(), EnvPort("OSTREL_SOFTPLC2_PORT"), EnvPort("OSTREL_PEER_PORT"),
                       EnvPort("OSTREL_PEER_PORT"), EnvPort("OSTREL_PEER_PORT"), closed, closed, silent};
  const auto settings = [&ports](int cycleMs) {
    std::string ini = "[Bridge]\nLogFile=eight-test.log\n";
    for (int n = 1; n <= 8; ++n) {
      ini += Plc(n, ports[n - 1], "TimeoutMs=100\nReconnectMaxMs=100\nCycleMs=" + std::to_string(cycleMs) + "\n") +
             Area(n, n, "Holding", 0, 4, 100 * n);
    }
    return ini;
  };
  const std::string log = ostrel_test::BesideTestProgram("eight-test.log");
  DeleteFileA(log.c_str());
  WriteIni(settings(10));
  BlocksHost host({{W(100)}});
  host.Start();
  for (const DWORD start = GetTickCount(); GetTickCount() - start < 1500;) {
    host.Step(0);
    Sleep(5);
  }
  // New settings for every PLC: each poller ends, its counts written.
  WriteIni(settings(11));
  host.Start();
  const std::string closedName = ":" + std::to_string(closed) + ": ";
  std::string text;
  for (const DWORD start = GetTickCount(); GetTickCount() - start < kSettleMs; Sleep(50)) {
    host.Step(0);
    text = ReadBesideProgram("eight-test.log");
    if (Count(text, "polling ends") >= 8) break;
  }
  for (const int n : {6, 7}) {
    const std::string name = "PLC" + std::to_string(n) + " 127.0.0.1" + closedName;
    // Once for each poller (the second may not have written it yet).
    const int news = Count(text, name + "cannot connect: refused or closed by the server\r\n");
    EXPECT_TRUE(news == 1 || news == 2) << news << " times:\n" << text;
    EXPECT_EQ(Count(text, name + "(the line \"cannot connect: refused or closed by the server\" came "), 1)
        << name << "\n" << text;
    EXPECT_NE(text.find(name + "polling ends"), std::string::npos) << text;
    EXPECT_NE(text.find(" 0 connections in ", text.find(name + "polling ends")), std::string::npos) << text;
  }
  const std::string silentName = "PLC8 127.0.0.1:" + std::to_string(silent) + ": ";
  EXPECT_LE(Count(text, silentName), 10) << "the silent PLC's attempts counted, not written:\n" << text;
  EXPECT_NE(text.find(silentName + "(the line"), std::string::npos) << text;
  for (const int n : {1, 2, 3, 4, 5}) {
    const std::string name = "PLC" + std::to_string(n) + " 127.0.0.1:" + std::to_string(ports[n - 1]) + ": ";
    EXPECT_EQ(Count(text, name + "connected\r\n"), 2) << name << "\n" << text;
  }
}

// Requests in flight against servers that answer their own way: no reply is
// ever lost or placed at another area's bytes, and a device that queues,
// drops requests while busy, or sends every reply twice still gets its values.
struct FlightCase {
  const char* name;
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  const char* portVariable;
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  const char* logged;  // a log line the server's way calls for, or null
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  bool keepsConnection;  // and logged, if any, said once
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  const char* keys;  // more of the PLC's keys
};

void PrintTo(const FlightCase& c, std::ostream* os) { *os << c.name; }

class InFlight : public ::testing::TestWithParam<FlightCase> {};

constexpr int kFlightAreas = 8;
constexpr DWORD kFlightRunMs = 1500;
// A slow first cycle (replies 150 ms apart), or a device found to take one
// request at a time (two timeouts), may take this long on a loaded machine
// before the values and the log line it calls for.
constexpr DWORD kFirstValuesMs = 15000;
constexpr DWORD kLogLookMs = 100;

std::int32_t TrickyHolding(int n) { return Signed(static_cast<std::uint16_t>((n * 7 + 1) & 0xFFFF)); }

TEST_P(InFlight, EveryReplyLandsAtItsAreaWhateverTheServersWay) {
  const FlightCase& c = GetParam();
  const int port = EnvPort(c.portVariable);
  if (port == 0) GTEST_SKIP() << "no scripted server: run through run_plcs_tests.py";
  std::string ini = "[Bridge]\nLogFile=inflight-test.log\n" +
                    Plc(1, port, std::string(c.keys) + "MaxInFlight=16\nStatusOffset=1000\nCycleMs=0\n");
  std::vector<std::string> lines;
  Values expected;
  for (int k = 0; k < kFlightAreas; ++k) {
    ini += Area(k + 1, 1, "Holding", 100 * k, 10, 20 * k);
    lines.push_back(W(20 * k));
    lines.push_back(W(20 * k + 18));
    expected.push_back(TrickyHolding(100 * k));
    expected.push_back(TrickyHolding(100 * k + 9));
  }
  DeleteFileA(ostrel_test::BesideTestProgram("inflight-test.log").c_str());
  WriteIni(ini);
  BlocksHost host({lines});
  host.Start();
  int right = 0;
  std::string log;
  const auto logged = [&c, &log]() {
    log = ReadBesideProgram("inflight-test.log");
    return c.logged == nullptr || log.find(c.logged) != std::string::npos;
  };
  const DWORD start = GetTickCount();
  DWORD lookedAt = 0;
  bool done = false;
  for (DWORD ran = 0; ran < kFlightRunMs || (!done && ran < kFirstValuesMs); ran = GetTickCount() - start) {
    const Values v = host.Step(0);
    if (v == expected) ++right;
    else
      ASSERT_EQ(v, Values(v.size(), 0)) << "misplaced data after " << right << " right steps";
    if (right > 0 && ran - lookedAt >= kLogLookMs) {
      lookedAt = ran;
      done = logged();
    }
    Sleep(2);
  }
  EXPECT_GT(right, 0);
  logged();
  if (c.logged != nullptr) {
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
  }
  if (!c.keepsConnection) {
    EXPECT_LE(Count(log, "the PLC answers one request at a time"), 1) << "said once:\n" << log;
    return;
  }
  EXPECT_EQ(Count(log, ": connected"), 1) << "a server that answers every request keeps its connection:\n" << log;
  if (c.logged != nullptr) {
    EXPECT_EQ(Count(log, c.logged), 1) << "said once:\n" << log;
  }
}

const FlightCase kFlightCases[] = {
    {"OutOfOrder", "OSTREL_TRICKY_REVERSE_PORT", nullptr, true, ""},
    {"OneAtATime", "OSTREL_TRICKY_SINGLE_PORT", nullptr, true, ""},
    {"AnIdNothingWaitsFor", "OSTREL_TRICKY_UNKNOWNID_PORT", "(a reply that nothing waits for)", false, ""},
    {"ClosedWithRequestsOutstanding", "OSTREL_TRICKY_CLOSING_PORT", "disconnected: refused or closed by the server",
     false, ""},
    // Eight replies 150 ms apart: 1.2 s a cycle, each reply well within its 400 ms.
    {"RepliesThatTakeLongerThanTheTimeoutInAll", "OSTREL_TRICKY_DELAY_PORT", nullptr, true, "TimeoutMs=400\n"},
    // Two timeouts before the bridge keeps to one at a time: two reconnections.
    {"OneRequestAtATimeTheRestDropped", "OSTREL_TRICKY_DROPBUSY_PORT",
     "the PLC answers one request at a time: set MaxInFlight=1", false, ""},
    {"EveryReplyTwice", "OSTREL_TRICKY_TWICE_PORT", "a reply came twice: such duplicates are dropped and counted", true, ""},
};

INSTANTIATE_TEST_SUITE_P(Bridge, InFlight, ::testing::ValuesIn(kFlightCases),
                         [](const ::testing::TestParamInfo<FlightCase>& info) { return info.param.name; });

}  // namespace
