#pragma once
// Cuts the byte stream from a PLC into frames as its protocol frames them:
// whatever has arrived is buffered, so that replies that come together cost
// one receive, and each frame is handed out whole. A frame the protocol
// keeps as a part of a longer unit is not handed out: the reader reads on
// until the protocol has the whole unit (or the stream fails). Its buffer
// is sized once, for the longest frame the protocol ever takes.
#include <cstddef>
#include <cstdint>
#include <vector>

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
  // Room for frames of up to frameCapacity bytes, and for several of them
  // at once, so that replies that come together cost one receive. Called
  // when the poller is configured, never during a cycle: it allocates.
  void Size(std::size_t frameCapacity);
  // A new connection: nothing buffered.
  void Clear() noexcept { start_ = have_ = 0; }
  bool Empty() const noexcept { return start_ == have_; }
  // Outcome Failed without Malformed also when the protocol saw the peer end
  // the connection in a frame of its own.
  FrameRead Next(PlcTransport& transport, PlcProtocol& protocol, Ticks deadline) noexcept;

 private:
  // The buffer holds at least this many short frames, or two of the
  // longest: a frame's start may arrive behind the one being completed.
  static constexpr std::size_t kShortFramesBuffered = 4;
  static constexpr std::size_t kLongFramesBuffered = 2;

  std::vector<std::uint8_t> buffer_;
  std::size_t frameCapacity_ = 0;
  std::size_t start_ = 0;
  std::size_t have_ = 0;
};

}  // namespace ostrel::bridge
