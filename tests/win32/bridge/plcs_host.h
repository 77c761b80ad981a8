#pragma once
// A host of several blocks through the unchanged OstrelIn.dll, for the
// bridge's tests of several PLCs and of its life: the module loaded on
// construction and freed on destruction (or by Free), each block with lines
// of its own, entry 21 once per block as a host calls it, steps per block.
// OSL_S7AG.ini is written from text beside the bridge.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bridge_fixture.h"

namespace bridge_test {

// OSL_S7AG.ini beside the bridge, holding text (CR LF line ends added).
void WriteIni(const std::string& text);
// The log file beside the bridge once its writer has written what it was
// given: when the file has not changed for a while (its writer writes on a
// thread of its own, a moment after the event).
std::string ReadBesideProgram(const char* fileName);
// A port the driver named in the environment; 0 when missing.
int EnvPort(const char* variable);

class BlocksHost {
 public:
  explicit BlocksHost(std::vector<std::vector<std::string>> blockLines);
  ~BlocksHost();
  BlocksHost(const BlocksHost&) = delete;
  BlocksHost& operator=(const BlocksHost&) = delete;

  bool Loaded() const { return module_ != nullptr; }
  // Entry 21 through every block (CanSimulateDLL, then InitSimulationDLL).
  bool Start();
  // Block k's step (its entry 36), its output lines as numbers.
  Values Step(std::size_t k);
  // Steps block k every 5 ms until its lines at stateLines (PLCs' link
  // states) all read 1: a cyclic run start does not wait for the first
  // cycles. False when they did not within kSettleMs.
  bool AwaitCurrent(std::size_t k, const std::vector<std::size_t>& stateLines);
  // Frees every block and the module.
  void Free();

 private:
  HMODULE module_ = nullptr;
  InitFn init_ = nullptr;
  InitFn dispose_ = nullptr;
  CanSimulateFn canSimulate_ = nullptr;
  InitSimulationFn initSimulation_ = nullptr;
  SimulateFn simulate_ = nullptr;
  struct Block {
    std::vector<std::string> Lines;
    std::vector<unsigned char> Record;
    std::vector<unsigned char> Outputs;
    ostrel::TUserData* User = nullptr;
  };
  std::vector<Block> blocks_;
};

}  // namespace bridge_test
