#pragma once
// The bridge's work behind the PLC library's entries: it keeps an image a
// copy of the configured areas of one Modbus/TCP server's tables. One pass
// over the areas (a cycle) waits at most the configured timeout in all;
// whatever goes wrong, the image keeps the values it last received, the
// connection is dropped when its stream can no longer be trusted, and a later
// pass connects again once the backoff allows. The mirror also counts how the
// link fares (link_status.h).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bridge_settings.h"
#include "link_status.h"
#include "modbus_frame.h"
#include "modbus_transport.h"
#include "plc_image.h"
#include "reconnect_backoff.h"

namespace ostrel::bridge {

// What one pass over the areas came to.
struct CycleOutcome {
  enum class Kind {
    Waiting,   // the backoff did not allow an attempt: nothing was tried
    Complete,  // every read was answered (some perhaps by an exception)
    Failed,    // connecting or an exchange failed; the pass was cut short
  };
  Kind Result = Kind::Waiting;
  bool Connected = false;      // a connection was opened for this pass
  LinkFailure Failure = LinkFailure::None;  // Failed: why
  std::uint8_t ExceptionCode = 0;           // the last exception in this pass (0 none)
  int ExceptionArea = -1;                   // its area's index in the settings
  // Each area's exception code in this pass (0: answered; by index in the
  // settings); meaningful for the areas read, all of them when Complete.
  std::uint8_t AreaExceptions[kMaxAreas] = {};
};

class RegisterMirror {
 public:
  explicit RegisterMirror(ModbusTransport& transport) noexcept;

  // Takes the settings for the next run; the connection is left as it is.
  void Configure(const BridgeSettings& settings);
  bool IsConfigured() const noexcept { return configured_; }

  // Before a run: a fresh connection, earlier failures and counts forgotten.
  // True when connected.
  bool BeginRun() noexcept;
  // Forgets the counts of the link, as when a run begins, keeping the connection.
  void ResetStatus() noexcept;

  // One step: reads every area into the mirror's own image. Never null.
  const std::uint8_t* Refresh() noexcept;
  // One pass over the areas into image (kPlcImageSize bytes), with its
  // outcome; the mirror's counts follow it.
  CycleOutcome ReadAreas(std::uint8_t* image) noexcept;

  const std::uint8_t* Image() const noexcept { return image_; }
  std::uint8_t* MutableImage() noexcept { return image_; }
  const LinkStatus& Status() const noexcept { return status_; }
  const std::vector<PollArea>& Areas() const noexcept { return areas_; }
  std::uint32_t TimeoutMs() const noexcept { return timeoutMs_; }
  ModbusTransport& Transport() noexcept { return transport_; }

 private:
  enum class Exchange { Answered, Refused, Broken };

  bool Connect(Ticks deadline) noexcept;
  Exchange ReadPart(std::uint8_t function, const AreaRead& part, std::uint8_t* image, Ticks deadline) noexcept;
  void Drop() noexcept;
  void CountFailure(LinkFailure failure) noexcept;
  LinkFailure FailureOfOpen(Ticks deadline) const noexcept;

  ModbusTransport& transport_;
  bool configured_ = false;
  std::uint8_t unitId_ = 1;
  std::vector<PollArea> areas_;
  std::uint32_t timeoutMs_ = 0;
  ReconnectBackoff backoff_{0, 0};
  std::uint16_t lastTransactionId_ = 0;
  LinkFailure lastExchangeFailure_ = LinkFailure::None;
  std::uint8_t lastExceptionCode_ = 0;
  LinkStatus status_;
  std::uint8_t reply_[kMaxFrameSize] = {};
  std::uint8_t image_[kPlcImageSize] = {};
};

}  // namespace ostrel::bridge
