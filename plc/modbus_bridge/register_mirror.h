#pragma once
// The bridge's work behind the PLC library's two entries: it keeps the PLC
// memory image a copy of a range of holding registers on one Modbus/TCP
// server. A refresh waits at most the configured timeout in all; whatever goes
// wrong, the image keeps the values it last received, the connection is
// dropped when its stream can no longer be trusted, and a later refresh
// connects again once the backoff allows.
#include <cstddef>
#include <cstdint>

#include "bridge_settings.h"
#include "modbus_frame.h"
#include "modbus_transport.h"
#include "plc_image.h"
#include "reconnect_backoff.h"

namespace ostrel::modbus {

class RegisterMirror {
 public:
  explicit RegisterMirror(ModbusTransport& transport) noexcept;

  // Takes the settings for the next run; the connection is left as it is.
  void Configure(const BridgeSettings& settings) noexcept;
  bool IsConfigured() const noexcept { return configured_; }

  // Before a run: a fresh connection, earlier failures forgotten. True when connected.
  bool BeginRun() noexcept;
  // One step: reads the range with as few requests as it needs. Never null.
  const std::uint8_t* Refresh() noexcept;

  const std::uint8_t* Image() const noexcept { return image_; }

 private:
  enum class Exchange { Answered, Broken };

  bool Connect(Ticks deadline) noexcept;
  Exchange ReadPart(RegisterRange part, Ticks deadline) noexcept;
  void Drop() noexcept;

  ModbusTransport& transport_;
  bool configured_ = false;
  std::uint8_t unitId_ = 1;
  RegisterRange range_{};
  std::uint32_t timeoutMs_ = 0;
  ReconnectBackoff backoff_{0, 0};
  std::uint16_t lastTransactionId_ = 0;
  std::uint8_t reply_[kMaxFrameSize] = {};
  std::uint8_t image_[kPlcImageSize] = {};
};

}  // namespace ostrel::modbus
