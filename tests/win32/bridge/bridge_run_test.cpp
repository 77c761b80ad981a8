// The unchanged block reading a Modbus/TCP server through the bridge: the
// block DLL and the bridge's OSL_S7AG.DLL side by side in this program's
// folder, the soft PLC started by the test driver on a free loopback port.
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

#include "block_record.h"
#include "module_under_test.h"
#include "output_vector.h"
#include "slot_probe.h"
#include "soft_plc_control.h"
#include "user_data.h"

using namespace ostrel_test;
using bridge_test::SoftPlc;

namespace {

using Values = std::vector<std::int32_t>;
using InitFn = void(__stdcall*)(void*);
using CanSimulateFn = std::int32_t(__stdcall*)(void*);
using InitSimulationFn = void(__stdcall*)(void*, std::uint32_t, std::uint32_t);
using SimulateFn = void(__stdcall*)(std::uint32_t, std::uint32_t, std::uint32_t, void*, std::uint32_t, void*);
using EndSimulationFn = void(__stdcall*)(std::uint32_t);

// Long enough for Wine on a busy machine, short enough that a step that waits
// twice, or for the system's own connect timeout, stands out.
constexpr std::uint32_t kTimeoutMs = 400;
constexpr double kStepBoundMs = kTimeoutMs + 250;
constexpr std::uint32_t kReconnectMs = 150;
constexpr std::uint32_t kReconnectMaxMs = 1000;
// How long a test waits for the bridge to see a change or to reconnect.
constexpr DWORD kSettleMs = 5000;
constexpr std::size_t kSlot = ostrel::output_vector::kExtendedSize;

double NowMs() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return 1000.0 * static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// An output slot as the number it holds; long double is the 80-bit format on i686.
std::int32_t Decoded(const unsigned char* slot) {
  static_assert(sizeof(long double) >= kSlot, "i686 long double holds an x87 extended value");
  long double value = 0;
  std::memset(&value, 0, sizeof value);
  std::memcpy(&value, slot, kSlot);
  return static_cast<std::int32_t>(value);
}

struct BridgeSettings {
  int First = 0;
  int Count = 100;
  int Port = 0;  // 0: the soft PLC's
  int UnitId = 1;
};

class BridgeRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SoftPlc::Available()) GTEST_SKIP() << "no soft PLC: run through run_bridge_tests.py";
    ASSERT_NE(module.Handle(), nullptr) << "OstrelIn.dll beside the test program";
    init = module.Entry<InitFn>("InitUserDLL");
    dispose = module.Entry<InitFn>("DisposeUserDLL");
    canSimulate = module.Entry<CanSimulateFn>("CanSimulateDLL");
    initSimulation = module.Entry<InitSimulationFn>("InitSimulationDLL");
    simulate = module.Entry<SimulateFn>("SimulateDLL");
    endSimulation = module.Entry<EndSimulationFn>("EndSimulationDLL2");
    ASSERT_TRUE(init && dispose && canSimulate && initSimulation && simulate && endSimulation);
    ASSERT_TRUE(SoftPlc::Command("pattern off"));
    init(block.data());
    user = reinterpret_cast<ostrel::TUserData*>(
        static_cast<std::uintptr_t>(ostrel::ReadRecordField(block.data(), ostrel::block_record::kUserDataOffset)));
    ASSERT_NE(user, nullptr);
  }

  void TearDown() override {
    if (user != nullptr) {
      endSimulation(0);
      dispose(block.data());
    }
  }

  // OSL_S7AG.ini beside the bridge, which is beside this program.
  static void WriteSettings(const BridgeSettings& s) {
    const std::string file = BesideTestProgram("OSL_S7AG.ini");
    const std::pair<const char*, int> keys[] = {
        {"Port", s.Port > 0 ? s.Port : SoftPlc::Port()},
        {"UnitId", s.UnitId},
        {"FirstRegister", s.First},
        {"RegisterCount", s.Count},
        {"TimeoutMs", static_cast<int>(kTimeoutMs)},
        {"ReconnectMs", static_cast<int>(kReconnectMs)},
        {"ReconnectMaxMs", static_cast<int>(kReconnectMaxMs)},
    };
    WritePrivateProfileStringA("Modbus", "Host", "127.0.0.1", file.c_str());
    for (const auto& [key, value] : keys)
      WritePrivateProfileStringA("Modbus", key, std::to_string(value).c_str(), file.c_str());
  }

  // The instance's lines written in place (short lines: no heap across modules).
  void SetLines(const std::vector<const char*>& lines) {
    for (std::size_t k = 0; k < lines.size(); ++k) user->Addresses[k] = lines[k];
    user->Count = static_cast<std::int32_t>(lines.size());
  }

  void StartRun(const BridgeSettings& settings, const std::vector<const char*>& lines) {
    WriteSettings(settings);
    SetLines(lines);
    EXPECT_EQ(canSimulate(block.data()), 1);
    initSimulation(block.data(), 0, 0);
  }

  // One step: the block's outputs, and how long the step took.
  Values Step() {
    const double start = NowMs();
    simulate(0, 0, 0, block.data(), 0, outputs.data());
    lastStepMs = NowMs() - start;
    if (lastStepMs > longestStepMs) longestStepMs = lastStepMs;
    Values values;
    for (int k = 0; k < user->Count; ++k) values.push_back(Decoded(outputs.data() + kSlot * k));
    return values;
  }

  // Steps every 20 ms until the outputs are expected or kSettleMs pass;
  // true when they arrived. Every step is checked against the step bound.
  bool StepUntil(const Values& expected) {
    const DWORD start = GetTickCount();
    do {
      if (Step() == expected) return true;
      Sleep(20);
    } while (GetTickCount() - start < kSettleMs);
    return false;
  }

  void Set(int reg, const std::vector<int>& values) {
    std::string line = "set " + std::to_string(reg);
    for (int v : values) line += " " + std::to_string(v);
    ASSERT_TRUE(SoftPlc::Command(line)) << line;
  }

  ModuleUnderTest module;
  std::vector<unsigned char> block = CanaryBytes(kHostRecordSize);
  std::vector<unsigned char> outputs = std::vector<unsigned char>(ostrel::kMaxAddressLines * kSlot, 0);
  ostrel::TUserData* user = nullptr;
  double lastStepMs = 0;
  double longestStepMs = 0;
  InitFn init = nullptr;
  InitFn dispose = nullptr;
  CanSimulateFn canSimulate = nullptr;
  InitSimulationFn initSimulation = nullptr;
  SimulateFn simulate = nullptr;
  EndSimulationFn endSimulation = nullptr;
};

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
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Step(), (Values{0, 0}));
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
