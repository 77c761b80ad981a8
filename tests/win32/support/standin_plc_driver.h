#pragma once
// The stand-in PLC library (OSL_S7AG.DLL beside the test program), its named
// calls resolved by name as a host would; the same module that OstrelIn.dll
// binds its ordinal imports to.
#include <windows.h>

#include "module_under_test.h"
#include "standin_plc_api.h"

namespace ostrel_test {

class StandinPlc {
 public:
  StandinPlc();
  bool Loaded() const;
  HMODULE Handle() const { return module_.Handle(); }

  decltype(&StandinWriteImage) WriteImage = nullptr;
  decltype(&StandinReadImage) ReadImage = nullptr;
  decltype(&StandinSetNullImage) SetNullImage = nullptr;
  decltype(&StandinUseSecondImage) UseSecondImage = nullptr;
  decltype(&StandinCallCount) CallCount = nullptr;
  decltype(&StandinReset) Reset = nullptr;

  // Writes bytes at offset of the image in use.
  void Poke(std::uint32_t offset, std::initializer_list<std::uint8_t> bytes) const;

 private:
  ModuleUnderTest module_;
};

}  // namespace ostrel_test
