#include "cyclic_poller.h"

#include <cstring>

namespace ostrel::bridge {

CyclicPoller::CyclicPoller(RegisterMirror& mirror, ImageHandoff& handoff) noexcept
    : mirror_(mirror), handoff_(handoff) {}

void CyclicPoller::BeginRun() noexcept {
  std::memset(current_, 0, sizeof current_);
  handoff_.Clear();
  mirror_.ResetStatus();
}

void CyclicPoller::CopyAreas(const std::uint8_t* from, std::uint8_t* to) const noexcept {
  for (const PollArea& area : mirror_.Areas())
    std::memcpy(to + area.ImageOffset, from + area.ImageOffset, ImageBytesOf(area));
}

CycleOutcome CyclicPoller::RunCycle() noexcept {
  ImageSlot& back = handoff_.Back();
  CopyAreas(current_, back.Image);
  const CycleOutcome outcome = mirror_.ReadAreas(back.Image);
  if (outcome.Result == CycleOutcome::Kind::Waiting) return outcome;
  if (outcome.Result == CycleOutcome::Kind::Complete)
    CopyAreas(back.Image, current_);
  else
    CopyAreas(current_, back.Image);
  back.Status = mirror_.Status();
  handoff_.Publish();
  return outcome;
}

}  // namespace ostrel::bridge
