#include "register_image.h"

#include <cstring>

namespace ostrel::modbus {

std::size_t StoreRegisters(std::uint8_t (&image)[kPlcImageSize], std::uint16_t first,
                           const std::uint8_t* registerBytes, std::size_t quantity) noexcept {
  if (first >= kImageRegisters) return 0;
  const std::size_t room = kImageRegisters - first;
  const std::size_t stored = quantity < room ? quantity : room;
  if (stored == 0) return 0;
  std::memcpy(image + ImageOffsetOf(first), registerBytes, stored * 2);
  return stored;
}

}  // namespace ostrel::modbus
