#pragma once
// Entry 36's image, composed of every PLC's newest published image: each
// PLC's areas from one and the same of its cycles, and its status record as
// of now. Bytes no PLC fills stay zero.
#include <cstdint>

#include "bridge_settings.h"
#include "image_handoff.h"
#include "link_status.h"

namespace ostrel::bridge {

void ComposePlc(std::uint8_t* image, const PlcSettings& plc, const ImageSlot& slot, const StatusBase& base,
                Ticks now) noexcept;

}  // namespace ostrel::bridge
