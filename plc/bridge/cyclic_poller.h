#pragma once
// One poll cycle of the cyclic mode, as the poll thread runs it: the areas are
// read into the handoff's back buffer, which first takes the values of the
// last complete cycle, so that an area refused by an exception keeps them; a
// complete cycle is published as the newest image. A cycle cut short (a
// timeout, a broken stream) publishes the last complete values again with
// the link's new state, so that entry 36 shows the data as stale at once and
// never a mix of two cycles.
#include <cstdint>

#include "image_handoff.h"
#include "plc_image.h"
#include "register_mirror.h"

namespace ostrel::bridge {

class CyclicPoller {
 public:
  CyclicPoller(RegisterMirror& mirror, ImageHandoff& handoff) noexcept;

  // Before the poll thread starts: empty images, counts forgotten.
  void BeginRun() noexcept;
  CycleOutcome RunCycle() noexcept;

 private:
  void CopyAreas(const std::uint8_t* from, std::uint8_t* to) const noexcept;

  RegisterMirror& mirror_;
  ImageHandoff& handoff_;
  // The values of the last complete cycle.
  std::uint8_t current_[kPlcImageSize] = {};
};

}  // namespace ostrel::bridge
