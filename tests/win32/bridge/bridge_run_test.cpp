// The unchanged block reading a Modbus/TCP server through the bridge in step
// mode (one refresh per entry-36 call): the block DLL and the bridge's
// OSL_S7AG.DLL side by side in this program's folder, the soft PLC started
// by the test driver on a free loopback port.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bridge_fixture.h"
#include "slot_probe.h"

using namespace ostrel_test;
using namespace bridge_test;

namespace {

TEST_F(BridgeRun, RegistersArriveAsTheBlocksWordsAndBytes) {
  Set(0, {7});
  Set(10, {0x1234, -2, 0x8001, 0x00FF, 0x7FFF});
  StartRun({0, 100}, {"W20", "20", "21", "W22", "22", "23", "W24", "W26", "27", "W28", "W0", "1", "W30"});
  EXPECT_EQ(Step(), (Values{4660, 18, 52, -2, 255, 254, -32767, 255, 255, 32767, 7, 7, 0}));
}

// The driver reads the same registers with an independent client (mbpoll)
// after this program has ended and compares them with what the block saw.
TEST_F(BridgeRun, LeavesTheBlocksValuesForTheIndependentClient) {
  const char* file = std::getenv("OSTREL_CROSSCHECK_FILE");
  if (file == nullptr) GTEST_SKIP() << "no cross-check file given";
  constexpr int kFirst = 900;
  const std::vector<int> registers = {0, 1, 255, 256, 0x1234, -1, -32768, 32767, 0x00FF, 0x7F80};
  Set(kFirst, registers);
  std::vector<const char*> lines;
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < registers.size(); ++i) texts.push_back("W" + std::to_string(2 * (kFirst + i)));
  for (std::size_t i = 0; i < registers.size(); ++i) texts.push_back(std::to_string(2 * (kFirst + i) + 1));
  for (const std::string& t : texts) lines.push_back(t.c_str());
  StartRun({kFirst, static_cast<int>(registers.size())}, lines);
  const Values seen = Step();
  ASSERT_EQ(seen.size(), 2 * registers.size());
  std::ofstream out(file, std::ios::trunc);
  out << "# register word low-byte, as the block read them\n";
  for (std::size_t i = 0; i < registers.size(); ++i) {
    EXPECT_EQ(seen[i], static_cast<std::int16_t>(registers[i])) << "register " << kFirst + i;
    EXPECT_EQ(seen[registers.size() + i], registers[i] & 0xFF) << "register " << kFirst + i;
    out << kFirst + i << " " << seen[i] << " " << seen[registers.size() + i] << "\n";
  }
}

TEST_F(BridgeRun, ARangeOverOneReadTakesTwoRequestsPerStep) {
  Set(99, {-99});
  Set(100, {100});
  Set(224, {224, 225});
  Set(299, {299, 300});
  StartRun({100, 200}, {"W198", "W200", "W448", "W450", "W598", "W600"});
  const Values expected = {0, 100, 224, 225, 299, 0};
  EXPECT_EQ(Step(), expected) << "registers 99 and 300 lie outside the range";
  const std::uint64_t readsBefore = SoftPlc::Status().Reads;
  constexpr int kSteps = 5;
  for (int i = 0; i < kSteps; ++i) EXPECT_EQ(Step(), expected);
  EXPECT_EQ(SoftPlc::Status().Reads - readsBefore, 2u * kSteps);
}

TEST_F(BridgeRun, AServerThatStopsKeepsTheLastValuesUntilItReturns) {
  Set(0, {11, 12});
  StartRun({0, 10}, {"W0", "W2"});
  ASSERT_EQ(Step(), (Values{11, 12}));
  const std::uint64_t connections = SoftPlc::Status().Connections;

  ASSERT_TRUE(SoftPlc::Command("down 1500"));
  Set(0, {21, 22});
  const DWORD downAt = GetTickCount();
  while (GetTickCount() - downAt < 1000) {
    EXPECT_EQ(Step(), (Values{11, 12}));
    Sleep(10);
  }
  EXPECT_TRUE(StepUntil({21, 22})) << "the bridge reconnects once the server listens again";
  EXPECT_LE(GetTickCount() - downAt, 1500 + kReconnectMaxMs + 1000);
  EXPECT_GT(SoftPlc::Status().Connections, connections);
  EXPECT_LE(longestStepMs, kStepBoundMs);
}

TEST_F(BridgeRun, AStalledServerCostsAtMostATimeoutPerAttempt) {
  Set(0, {31});
  StartRun({0, 10}, {"W0"});
  ASSERT_EQ(Step(), (Values{31}));

  Set(0, {41});
  ASSERT_TRUE(SoftPlc::Command("stall 1500"));
  // Well inside the stall, so that no answer can come.
  int waitingSteps = 0;
  int quickSteps = 0;
  const DWORD stalledAt = GetTickCount();
  while (GetTickCount() - stalledAt < 1000) {
    EXPECT_EQ(Step(), (Values{31}));
    ++(lastStepMs > kTimeoutMs / 2 ? waitingSteps : quickSteps);
    Sleep(5);
  }
  // The first wait drops the connection; while the backoff runs, steps do not
  // wait (without it, every step would).
  EXPECT_GE(waitingSteps, 1);
  EXPECT_LE(waitingSteps, 3);
  EXPECT_GE(quickSteps, 3);
  EXPECT_LE(longestStepMs, kStepBoundMs);
  EXPECT_TRUE(StepUntil({41}));
}

struct MalformedCase {
  const char* kind;
  bool keepsConnection;  // a well-formed refusal leaves the stream usable
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.kind; }

class MalformedAnswers : public BridgeRun, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedAnswers, KeepTheLastValuesAndTheBridgeRecovers) {
  const MalformedCase& c = GetParam();
  Set(0, {51, 52});
  StartRun({0, 10}, {"W0", "W2"});
  ASSERT_EQ(Step(), (Values{51, 52}));
  const std::uint64_t connections = SoftPlc::Status().Connections;

  Set(0, {61, 62});
  ASSERT_TRUE(SoftPlc::Command(std::string("fault ") + c.kind));
  EXPECT_EQ(Step(), (Values{51, 52})) << "the faulty answer is not taken";
  EXPECT_TRUE(StepUntil({61, 62}));
  if (c.keepsConnection)
    EXPECT_EQ(SoftPlc::Status().Connections, connections);
  else
    EXPECT_EQ(SoftPlc::Status().Connections, connections + 1);
  EXPECT_LE(longestStepMs, kStepBoundMs);
}

const MalformedCase kMalformedCases[] = {
    {"txid", false},  {"exception", true}, {"short", false},    {"long", false},      {"badcount", false},
    {"protocol", false}, {"unit", false},  {"function", false}, {"truncated", false},
};

INSTANTIATE_TEST_SUITE_P(BridgeRun, MalformedAnswers, ::testing::ValuesIn(kMalformedCases),
                         [](const ::testing::TestParamInfo<MalformedCase>& info) { return info.param.kind; });

TEST_F(BridgeRun, AnAnswerInPiecesIsPutTogetherInTheSameStep) {
  Set(0, {71});
  StartRun({0, 130}, {"W0", "W258"});
  ASSERT_EQ(Step(), (Values{71, 0}));
  Set(0, {72});
  Set(129, {-72});
  ASSERT_TRUE(SoftPlc::Command("fault split 2"));
  EXPECT_EQ(Step(), (Values{72, -72}));
  EXPECT_LE(longestStepMs, kStepBoundMs);
}

TEST_F(BridgeRun, NoServerAtAllLeavesTheImageAndNeverHoldsAStep) {
  // A port nobody listens on: bound and released again.
  SOCKET probe = INVALID_SOCKET;
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  int size = sizeof address;
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
  closesocket(probe);
  WSACleanup();

  BridgeSettings settings;
  settings.Port = ntohs(address.sin_port);
  StartRun(settings, {"W0", "1"});
  // The bridge of an earlier test may still be loaded (its log's writer
  // holds it a moment after its last line), with that test's image.
  const Values first = Step();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Step(), first);
  EXPECT_LE(longestStepMs, kStepBoundMs);
}

// Step mode writes the link-status record too: current after a step that
// read the server, stale with the reason after one that could not.
TEST_F(BridgeRun, StepModeKeepsTheStatusRecordToo) {
  Set(0, {81});
  BridgeSettings settings{0, 10};
  settings.StatusOffset = 1000;
  StartRun(settings, {"W0", "W1000", "W1006", "W1010"});
  EXPECT_EQ(Step(), (Values{81, 1, 0, 0}));
  ASSERT_TRUE(SoftPlc::Command("down 1000"));
  const Values down = Step();
  EXPECT_EQ(down[0], 81);
  EXPECT_EQ(down[1], 2) << "stale";
  EXPECT_GE(down[2], 1) << "a failed exchange counted";
  EXPECT_EQ(down[3], 2) << "refused or closed";
  const DWORD start = GetTickCount();
  Values back = Step();
  while (back[1] != 1 && GetTickCount() - start < kSettleMs) {
    Sleep(20);
    back = Step();
  }
  EXPECT_EQ(back[1], 1) << "current again once the server is back";
  EXPECT_LE(longestStepMs, kStepBoundMs);
}

TEST(BridgeLibrary, ExportsOnlyOrdinals21And36ThatTakeNoArguments) {
  ModuleUnderTest bridge("OSL_S7AG.DLL");
  ASSERT_NE(bridge.Handle(), nullptr);
  EXPECT_TRUE(bridge.ExportedNames().empty());
  EXPECT_EQ(bridge.ExportTableModuleName(), "OSL_S7AG.DLL");
  FARPROC beginRun = GetProcAddress(bridge.Handle(), MAKEINTRESOURCEA(21));
  FARPROC memoryImage = GetProcAddress(bridge.Handle(), MAKEINTRESOURCEA(36));
  ASSERT_NE(beginRun, nullptr);
  ASSERT_NE(memoryImage, nullptr);
  EXPECT_EQ(BytesPoppedBy(memoryImage, {}), 0u);
  EXPECT_EQ(BytesPoppedBy(beginRun, {}), 0u);
  using ImageFn = const std::uint8_t*(__stdcall*)();
  EXPECT_NE(reinterpret_cast<ImageFn>(reinterpret_cast<void*>(memoryImage))(), nullptr)
      << "the image is there even when no server answers";
}

}  // namespace
