#pragma once
// When the bridge may try the server again. A server that is gone, stalls or
// keeps answering wrongly would otherwise cost a connection attempt, and
// possibly a whole timeout, in every cycle: after each failure the next
// attempt waits longer, doubling up to a limit, until an exchange succeeds.
// The wait never drops below a floor, whatever the settings say, so that a
// PLC that is down costs next to nothing.
#include <cstdint>

#include "tick_time.h"

namespace ostrel::bridge {

constexpr std::uint32_t kReconnectFloorMs = 100;

class ReconnectBackoff {
 public:
  ReconnectBackoff(std::uint32_t firstDelayMs, std::uint32_t maxDelayMs) noexcept;

  bool MayTry(Ticks now) const noexcept;
  void Failed(Ticks now) noexcept;
  // A well-formed answer arrived: the next failure starts from the first delay.
  void Succeeded() noexcept;
  // Forgets earlier failures, as when a run starts, and takes new delays.
  void Reset(std::uint32_t firstDelayMs, std::uint32_t maxDelayMs) noexcept;

  std::uint32_t NextDelayMs() const noexcept { return nextDelayMs_; }
  // When the next attempt may be made (meaningful while MayTry is false).
  Ticks RetryAt() const noexcept { return retryAt_; }

 private:
  std::uint32_t firstDelayMs_;
  std::uint32_t maxDelayMs_;
  std::uint32_t nextDelayMs_;
  bool waiting_ = false;
  Ticks retryAt_ = 0;
};

}  // namespace ostrel::bridge
