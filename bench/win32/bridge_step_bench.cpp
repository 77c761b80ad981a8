// Steps per second of the unchanged OstrelIn.dll reading a Modbus/TCP server
// through the bridge's OSL_S7AG.DLL, both beside this program: one block of
// 50 word lines over a range of 100 registers, the server on 127.0.0.1 at
// the port in OSTREL_SOFTPLC_PORT. Every step is one read request and its
// answer over loopback.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "block_entries.h"
#include "block_record.h"
#include "output_vector.h"
#include "user_data.h"

namespace {

using namespace bench;

constexpr int kWarmUpSteps = 500;
constexpr int kStepsPerRound = 3000;
constexpr int kRounds = 5;
constexpr int kRegisters = 100;

int Fail(const char* what) {
  std::fprintf(stderr, "bridge_step_bench: %s\n", what);
  return 1;
}

void WriteSettings(int port) {
  const std::string file = BesideThisProgram("OSL_S7AG.ini");
  WritePrivateProfileStringA("Modbus", "Host", "127.0.0.1", file.c_str());
  WritePrivateProfileStringA("Modbus", "Port", std::to_string(port).c_str(), file.c_str());
  WritePrivateProfileStringA("Modbus", "UnitId", "1", file.c_str());
  WritePrivateProfileStringA("Modbus", "FirstRegister", "0", file.c_str());
  WritePrivateProfileStringA("Modbus", "RegisterCount", std::to_string(kRegisters).c_str(), file.c_str());
  WritePrivateProfileStringA("Modbus", "TimeoutMs", "1000", file.c_str());
}

double Seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to, const LARGE_INTEGER& frequency) {
  return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

}  // namespace

int main() {
  const int port = std::atoi(std::getenv("OSTREL_SOFTPLC_PORT") ? std::getenv("OSTREL_SOFTPLC_PORT") : "0");
  if (port <= 0) return Fail("OSTREL_SOFTPLC_PORT names no port");
  WriteSettings(port);
  const HMODULE block = LoadLibraryA(BesideThisProgram("OstrelIn.dll").c_str());
  if (block == nullptr) return Fail("OstrelIn.dll does not load");
  const auto init = Entry<BlockFn>(block, "InitUserDLL");
  const auto dispose = Entry<BlockFn>(block, "DisposeUserDLL");
  const auto canSimulate = Entry<CanSimulateFn>(block, "CanSimulateDLL");
  const auto initSimulation = Entry<InitSimulationFn>(block, "InitSimulationDLL");
  const auto simulate = Entry<SimulateFn>(block, "SimulateDLL");
  const auto endSimulation = Entry<EndSimulationFn>(block, "EndSimulationDLL2");
  if (!init || !dispose || !canSimulate || !initSimulation || !simulate || !endSimulation)
    return Fail("OstrelIn.dll lacks a run entry point");

  std::vector<unsigned char> record(kHostRecordSize, 0);
  init(record.data());
  auto* user = reinterpret_cast<ostrel::TUserData*>(
      static_cast<std::uintptr_t>(ostrel::ReadRecordField(record.data(), ostrel::block_record::kUserDataOffset)));
  // Lines W0, W4, ... W196: every other register of the range.
  for (int k = 0; k < ostrel::kMaxAddressLines; ++k) user->Addresses[k] = "W" + std::to_string(4 * k);
  user->Count = ostrel::kMaxAddressLines;
  std::vector<unsigned char> outputs(ostrel::kMaxAddressLines * ostrel::output_vector::kExtendedSize, 0);

  if (canSimulate(record.data()) != 1) return Fail("CanSimulateDLL refused the run");
  initSimulation(record.data(), 0, 0);
  for (int i = 0; i < kWarmUpSteps; ++i) simulate(0, 0, 0, record.data(), 0, outputs.data());

  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  std::vector<double> stepsPerSecond;
  for (int round = 0; round < kRounds; ++round) {
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    for (int i = 0; i < kStepsPerRound; ++i) simulate(0, 0, 0, record.data(), 0, outputs.data());
    QueryPerformanceCounter(&end);
    stepsPerSecond.push_back(kStepsPerRound / Seconds(start, end, frequency));
  }
  endSimulation(0);
  dispose(record.data());
  FreeLibrary(block);

  std::sort(stepsPerSecond.begin(), stepsPerSecond.end());
  const double median = stepsPerSecond[kRounds / 2];
  const double best = stepsPerSecond.back();
  std::printf("bridge under Wine, 50 lines over %d registers, %d rounds of %d steps: median %.0f steps/s "
              "(%.1f us/step), best %.0f steps/s (%.1f us/step)\n",
              kRegisters, kRounds, kStepsPerRound, median, 1e6 / median, best, 1e6 / best);
  return 0;
}
