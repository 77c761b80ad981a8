#include "reconnect_backoff.h"

#include <algorithm>

namespace ostrel::bridge {

ReconnectBackoff::ReconnectBackoff(std::uint32_t firstDelayMs, std::uint32_t maxDelayMs) noexcept
    : firstDelayMs_(firstDelayMs), maxDelayMs_(maxDelayMs), nextDelayMs_(firstDelayMs) {}

bool ReconnectBackoff::MayTry(Ticks now) const noexcept { return !waiting_ || TickReached(now, retryAt_); }

void ReconnectBackoff::Failed(Ticks now) noexcept {
  waiting_ = true;
  retryAt_ = now + std::max(nextDelayMs_, kReconnectFloorMs);
  nextDelayMs_ = nextDelayMs_ > maxDelayMs_ / 2 ? maxDelayMs_ : nextDelayMs_ * 2;
}

void ReconnectBackoff::Succeeded() noexcept {
  waiting_ = false;
  nextDelayMs_ = firstDelayMs_;
}

void ReconnectBackoff::Reset(std::uint32_t firstDelayMs, std::uint32_t maxDelayMs) noexcept {
  firstDelayMs_ = firstDelayMs;
  maxDelayMs_ = maxDelayMs;
  Succeeded();
}

}  // namespace ostrel::bridge
