#pragma once
// One block of OstrelIn.dll driven the way a host drives it: its own block
// record, the entry points resolved by name, and the stand-in PLC library
// whose image it reads.
#include <cstdint>
#include <string>
#include <vector>

#include "module_under_test.h"
#include "standin_plc_driver.h"

namespace ostrel_test {

class HostedBlock {
 public:
  using BlockFn = void(__stdcall*)(void*);
  using FileFn = void(__stdcall*)(std::uint32_t, void*);
  using DescribeFn = void(__stdcall*)(void*, std::uint32_t, void*, std::uint32_t);
  using CanSimulateFn = std::int32_t(__stdcall*)(void*);
  using SimulateFn = void(__stdcall*)(std::uint32_t, std::uint32_t, std::uint32_t, void*, std::uint32_t, void*);

  HostedBlock();
  // True when both libraries loaded and every entry point was found.
  bool Ready() const;

  void Create();
  void Dispose();
  bool Exists() const { return exists_; }
  void Read(std::uint32_t handle);
  void Write(std::uint32_t handle);
  std::int32_t CanSimulate();
  // One step into an OutputVector of 50 outputs.
  void Step();
  // A step into the host's vector at outputs (which may be anything).
  void StepInto(void* outputs);

  // The output names from GetNumberOfInputsOutputs2, OutputCount of them.
  std::vector<std::string> OutputNames();
  // Whether output k of the last step holds exactly value.
  bool OutputIs(int k, std::int32_t value) const;
  bool OutputUntouched(int k) const;
  void ClearOutputs();

  StandinPlc plc;

 private:
  void* UserData() const;

  ModuleUnderTest module_;
  std::vector<unsigned char> block_;
  std::vector<unsigned char> outputs_;
  bool exists_ = false;
  BlockFn init_ = nullptr;
  BlockFn dispose_ = nullptr;
  FileFn read_ = nullptr;
  FileFn write_ = nullptr;
  DescribeFn describe_ = nullptr;
  CanSimulateFn canSimulate_ = nullptr;
  SimulateFn simulate_ = nullptr;
};

}  // namespace ostrel_test
