// Times SimulateDLL through the real OstrelIn.dll against the stand-in PLC
// library beside it: one block of fifty typical lines, many steps, measured
// with the performance counter; and, round for round in turn with it, the
// floor of such a step built by the same compiler.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "block_entries.h"
#include "floor_step.h"
#include "block_record.h"
#include "output_vector.h"
#include "standin_plc_api.h"
#include "typical_lines.h"
#include "user_data.h"

namespace {

using namespace bench;

constexpr int kStepsPerRound = 200000;
constexpr int kRounds = 7;

int Fail(const char* what) {
  std::fprintf(stderr, "simulate_dll_bench: %s\n", what);
  return 1;
}

int Measure(HMODULE block) {
  const HMODULE plc = GetModuleHandleA("OSL_S7AG.DLL");
  if (plc == nullptr) return Fail("OSL_S7AG.DLL is not loaded");
  const auto init = Entry<BlockFn>(block, "InitUserDLL");
  const auto dispose = Entry<BlockFn>(block, "DisposeUserDLL");
  const auto canSimulate = Entry<CanSimulateFn>(block, "CanSimulateDLL");
  const auto initSimulation = Entry<InitSimulationFn>(block, "InitSimulationDLL");
  const auto simulate = Entry<SimulateFn>(block, "SimulateDLL");
  const auto endSimulation = Entry<EndSimulationFn>(block, "EndSimulationDLL2");
  const auto writeImage = Entry<decltype(&StandinWriteImage)>(plc, "StandinWriteImage");
  if (!init || !dispose || !canSimulate || !initSimulation || !simulate || !endSimulation || !writeImage)
    return Fail("an entry point is missing");

  std::vector<std::uint8_t> pattern(65536);
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i * 31 + 7);
  writeImage(0, pattern.data(), static_cast<std::uint32_t>(pattern.size()));

  std::vector<unsigned char> record(kHostRecordSize, 0);
  init(record.data());
  auto* user = reinterpret_cast<ostrel::TUserData*>(
      static_cast<std::uintptr_t>(ostrel::ReadRecordField(record.data(), ostrel::block_record::kUserDataOffset)));
  if (user == nullptr) return Fail("no instance");
  // Same toolchain, same TUserData layout, strings on msvcrt's heap on both
  // sides: the lines are set in place, as a loaded model would leave them.
  const std::vector<std::string> lines = ostrel_bench::TypicalLines();
  for (std::size_t k = 0; k < lines.size(); ++k) user->Addresses[k] = lines[k];
  user->Count = static_cast<std::int32_t>(lines.size());

  std::vector<unsigned char> outputs(ostrel::kMaxAddressLines * ostrel::output_vector::kExtendedSize);
  canSimulate(record.data());
  initSimulation(record.data(), 0, 0);
  for (int i = 0; i < 10000; ++i) simulate(0, 0, 0, record.data(), 0, outputs.data());

  // The floor reads the same pattern, from the benchmark's own copy.
  const floor_step::Parsed parsed = floor_step::ParsedInAdvance(*user);
  std::vector<unsigned char> floorOutputs(outputs.size());
  floor_step::Step(parsed, pattern.data(), floorOutputs.data());
  if (floorOutputs != outputs) return Fail("the floor step disagrees with SimulateDLL");
  std::vector<unsigned char> tightOutputs(outputs.size());
  floor_step::TightStep(parsed, pattern.data(), tightOutputs.data());
  if (tightOutputs != outputs) return Fail("the tight floor step disagrees with SimulateDLL");

  std::vector<double> stepNs, floorNs, tightNs;
  for (int round = 0; round < kRounds; ++round) {
    stepNs.push_back(SecondsPerCall(kStepsPerRound, [&] { simulate(0, 0, 0, record.data(), 0, outputs.data()); }) * 1e9);
    floorNs.push_back(
        SecondsPerCall(kStepsPerRound, [&] { floor_step::Step(parsed, pattern.data(), floorOutputs.data()); }) * 1e9);
    tightNs.push_back(
        SecondsPerCall(kStepsPerRound, [&] { floor_step::TightStep(parsed, pattern.data(), tightOutputs.data()); }) *
        1e9);
  }
  endSimulation(0);
  dispose(record.data());

  std::sort(stepNs.begin(), stepNs.end());
  std::sort(floorNs.begin(), floorNs.end());
  std::sort(tightNs.begin(), tightNs.end());
  const double medianStep = stepNs[kRounds / 2], medianFloor = floorNs[kRounds / 2], medianTight = tightNs[kRounds / 2];
  std::printf("SimulateDLL under Wine, %d lines, %d rounds of %d steps: median %.1f ns/step, best %.1f ns/step\n",
              static_cast<int>(lines.size()), kRounds, kStepsPerRound, medianStep, stepNs[0]);
  std::printf("floor (reads of addresses parsed in advance, 80-bit stores), same compiler: median %.1f ns/step, "
              "best %.1f ns/step\n", medianFloor, floorNs[0]);
  std::printf("SimulateDLL / floor: %.2f (medians), %.2f (bests)\n", medianStep / medianFloor, stepNs[0] / floorNs[0]);
  std::printf("tight floor (the same with the block's one-compare check and its own 80-bit store): median %.1f ns/step, "
              "best %.1f ns/step\n", medianTight, tightNs[0]);
  std::printf("SimulateDLL / tight floor: %.2f (medians), %.2f (bests)\n", medianStep / medianTight,
              stepNs[0] / tightNs[0]);
  return 0;
}

}  // namespace

int main() {
  const HMODULE block = LoadLibraryA(BesideThisProgram("OstrelIn.dll").c_str());
  if (block == nullptr) return Fail("OstrelIn.dll does not load");
  const int rc = Measure(block);
  FreeLibrary(block);
  return rc;
}
