#include "frame_reader.h"

#include <cstring>

namespace ostrel::bridge {

FrameRead FrameReader::Next(PlcTransport& transport, const PlcProtocol& protocol, Ticks deadline) noexcept {
  FrameRead read;
  const std::size_t header = protocol.HeaderBytes();
  for (;;) {
    const std::size_t buffered = have_ - start_;
    std::size_t wanted = header;
    if (buffered >= header) {
      wanted = protocol.FrameBytes(buffer_ + start_);
      if (wanted < header || wanted > kMaxFrameBytes) {
        read.Malformed = true;
        return read;
      }
      if (buffered >= wanted) {
        read.Outcome = IoOutcome::Done;
        read.Frame = buffer_ + start_;
        read.Size = wanted;
        start_ += wanted;
        return read;
      }
    }
    // Room for the whole frame behind the bytes kept.
    if (start_ + wanted > kBufferBytes || start_ == have_) {
      std::memmove(buffer_, buffer_ + start_, buffered);
      start_ = 0;
      have_ = buffered;
    }
    const Received received = transport.Receive(buffer_ + have_, kBufferBytes - have_, deadline);
    if (received.Outcome != IoOutcome::Done || received.Bytes == 0 || received.Bytes > kBufferBytes - have_) {
      read.Outcome = received.Outcome == IoOutcome::Done ? IoOutcome::Failed : received.Outcome;
      return read;
    }
    have_ += received.Bytes;
  }
}

}  // namespace ostrel::bridge
