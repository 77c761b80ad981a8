/*
 * Binds the PLC library's named calls once, at construction; check Loaded before using them, since
 * Poke calls WriteImage without a null test.
 */
#include "standin_plc_driver.h"

#include <vector>

namespace ostrel_test {

StandinPlc::StandinPlc() : module_("OSL_S7AG.DLL") {
  // decltype takes each pointer type from its member, so the two cannot drift apart.
  WriteImage = module_.Entry<decltype(WriteImage)>("StandinWriteImage");
  ReadImage = module_.Entry<decltype(ReadImage)>("StandinReadImage");
  SetNullImage = module_.Entry<decltype(SetNullImage)>("StandinSetNullImage");
  UseSecondImage = module_.Entry<decltype(UseSecondImage)>("StandinUseSecondImage");
  CallCount = module_.Entry<decltype(CallCount)>("StandinCallCount");
  Reset = module_.Entry<decltype(Reset)>("StandinReset");
}

bool StandinPlc::Loaded() const {
  return module_.Handle() != nullptr && WriteImage && ReadImage && SetNullImage && UseSecondImage && CallCount &&
         Reset;
}

void StandinPlc::Poke(std::uint32_t offset, std::initializer_list<std::uint8_t> bytes) const {
  const std::vector<std::uint8_t> copy(bytes);
  // Poke(4, {1, 2}) passes offset 4, two contiguous bytes and count 2.
  WriteImage(offset, copy.data(), static_cast<std::uint32_t>(copy.size()));
}

}  // namespace ostrel_test
