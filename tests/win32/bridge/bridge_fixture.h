#pragma once
// A host's run of the unchanged block through the bridge, as the bridge's
// Wine tests drive it: OSL_S7AG.ini written beside the bridge, the block's
// lines written in place, steps timed, the soft PLC commanded.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "block_record.h"
#include "module_under_test.h"
#include "run_entries.h"
#include "output_vector.h"
#include "soft_plc_control.h"
#include "user_data.h"

namespace bridge_test {

using Values = std::vector<std::int32_t>;
using ostrel_test::CanSimulateFn;
using ostrel_test::EndSimulationFn;
using ostrel_test::InitFn;
using ostrel_test::InitSimulationFn;
using ostrel_test::SimulateFn;

// Long enough for Wine on a busy machine, short enough that a step that waits
// twice, or for the system's own connect timeout, stands out.
constexpr std::uint32_t kTimeoutMs = 400;
constexpr double kStepBoundMs = kTimeoutMs + 250;
constexpr std::uint32_t kReconnectMs = 150;
constexpr std::uint32_t kReconnectMaxMs = 1000;
// How long a test waits for the bridge to see a change or to reconnect.
constexpr DWORD kSettleMs = 5000;
constexpr std::size_t kSlot = ostrel::output_vector::kExtendedSize;

double NowMs();
// An output slot as the number it holds; long double is the 80-bit format on i686.
std::int32_t Decoded(const unsigned char* slot);

struct Area {
  const char* Table;
  int First;
  int Count;
  int ImageOffset;
};

struct BridgeSettings {
  int First = 0;
  int Count = 100;
  int Port = 0;  // 0: the soft PLC's
  int UnitId = 1;
  const char* Mode = "Step";
  int CycleMs = -1;       // -1: not written
  int StatusOffset = -1;  // -1: not written
  std::uint32_t TimeoutMs = kTimeoutMs;
  const char* LogFile = nullptr;  // nullptr: not written
  int IdleStopMs = -1;            // -1: not written; else in [Bridge]
  std::vector<Area> Areas{};  // [Area1].. in order
};

// OSL_S7AG.ini beside the bridge, which is beside this program, written afresh.
void WriteSettings(const BridgeSettings& s);

class BridgeRun : public ::testing::Test, protected ostrel_test::RunEntries {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The instance's lines written in place (short lines: no heap across modules).
  void SetLines(const std::vector<const char*>& lines);
  void StartRun(const BridgeSettings& settings, const std::vector<const char*>& lines);
  // One step: the block's outputs, and how long the step took.
  Values Step();
  // Steps every 20 ms until the outputs are expected or kSettleMs pass;
  // true when they arrived.
  bool StepUntil(const Values& expected);
  void Set(int reg, const std::vector<int>& values, const char* verb = "set");

  ostrel_test::ModuleUnderTest module;
  std::vector<unsigned char> block = ostrel_test::CanaryBytes(ostrel_test::kHostRecordSize);
  std::vector<unsigned char> outputs = std::vector<unsigned char>(ostrel::kMaxAddressLines * kSlot, 0);
  ostrel::TUserData* user = nullptr;
  double lastStepMs = 0;
  double longestStepMs = 0;
};

// A run from an OSL_S7AG.ini written whole, as the tests of the other
// protocols (S7, OPC UA) set their PLCs up, and the image as the block's own
// lines read it.
class IniRun : public BridgeRun {
 protected:
  // The status record's words, in their order, and where the tests keep it.
  enum StatusWord { kState, kAge, kCycles, kFailures, kLastException, kLastFailure, kFailedAreas, kCycleMs, kWords };
  static constexpr int kStatusAt = 4000;
  static constexpr std::uint32_t kLinesPerStep = 50;

  // OSL_S7AG.ini written as given, the block's lines set, the run started.
  void StartIni(const std::string& ini, const std::vector<std::string>& lines);
  void Lines(const std::vector<std::string>& lines);
  // The status record's words, read by the block's W lines.
  Values StatusOf(int offset = kStatusAt);
  // Steps until the record at offset says state, or kSettleMs pass.
  bool StateUntil(int state, int offset = kStatusAt);
  // Image bytes offset.. as the block reads them, fifty lines a step.
  std::vector<std::uint8_t> ImageBytes(std::uint32_t offset, std::uint32_t count);
  // Steps until the image byte at offset reads value, or kSettleMs pass.
  bool ByteUntil(std::uint32_t offset, int value);

 private:
  std::vector<std::string> text_;
};

// A host of its own, for tests that need no soft PLC fixture: loads
// OstrelIn.dll (and with it the bridge) and frees it again when it goes; one
// block, of the line "W0" unless told otherwise.
class BridgeRunner {
 public:
  BridgeRunner();
  ~BridgeRunner();
  BridgeRunner(const BridgeRunner&) = delete;
  BridgeRunner& operator=(const BridgeRunner&) = delete;

  // Entry 21 through the block, with these lines; false when the block could not run.
  bool Start(const std::vector<std::string>& lines = {"W0"});
  Values Step();
  // Start, then a run of steps, one a millisecond.
  bool Run(int steps);

 private:
  bool Bind();
  InitFn init_ = nullptr;
  CanSimulateFn canSimulate_ = nullptr;
  InitSimulationFn initSimulation_ = nullptr;
  SimulateFn simulate_ = nullptr;
  std::vector<std::string> lines_;
  HMODULE module_ = nullptr;
  std::vector<unsigned char> block_ = std::vector<unsigned char>(ostrel_test::kHostRecordSize, 0);
  std::vector<unsigned char> outputs_ = std::vector<unsigned char>(ostrel::kMaxAddressLines * kSlot, 0);
  ostrel::TUserData* user_ = nullptr;
};

}  // namespace bridge_test
