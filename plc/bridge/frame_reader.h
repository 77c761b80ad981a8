#pragma once
// Cuts the byte stream from a PLC into frames as its protocol frames them:
// whatever has arrived is buffered, so that replies that come together cost
// one receive, and each frame is handed out whole. A frame the protocol
// keeps as a part of a longer unit is not handed out: the reader reads on
// until the protocol has the whole unit (or the stream fails).
#include <cstddef>
#include <cstdint>

#include "plc_protocol.h"
#include "plc_transport.h"

namespace ostrel::bridge {

struct FrameRead {
  IoOutcome Outcome = IoOutcome::Failed;
  bool Malformed = false;  // the header gave no size the protocol allows, or no part it joins
  const std::uint8_t* Frame = nullptr;  // valid until the next call
  std::size_t Size = 0;
};

class FrameReader {
 public:
  // A new connection: nothing buffered.
  void Clear() noexcept { start_ = have_ = 0; }
  bool Empty() const noexcept { return start_ == have_; }
  // Outcome Failed without Malformed also when the protocol saw the peer end
  // the connection in a frame of its own.
  FrameRead Next(PlcTransport& transport, PlcProtocol& protocol, Ticks deadline) noexcept;

 private:
  static constexpr std::size_t kBufferBytes = 4 * kDefaultFrameBytes;

  std::uint8_t buffer_[kBufferBytes] = {};
  std::size_t start_ = 0;
  std::size_t have_ = 0;
};

}  // namespace ostrel::bridge
