#include "image_compose.h"

#include <cstring>

namespace ostrel::bridge {

void ComposePlc(std::uint8_t* image, const PlcSettings& plc, const ImageSlot& slot, const StatusBase& base,
                Ticks now) noexcept {
  for (const PlcArea& area : plc.Areas)
    std::memcpy(image + area.Placement.ImageOffset, slot.Image + area.Placement.ImageOffset, area.Placement.ImageBytes);
  if (plc.StatusOffset >= 0) WriteStatusRecord(image + plc.StatusOffset, slot.Status, base, now);
}

}  // namespace ostrel::bridge
