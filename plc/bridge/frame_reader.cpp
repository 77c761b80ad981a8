#include "frame_reader.h"

#include <algorithm>
#include <cstring>

namespace ostrel::bridge {

namespace {

// A whole frame as the protocol takes it: false when the reader reads on
// (a part of a longer unit); else read says what to hand out.
bool Joined(PlcProtocol& protocol, const std::uint8_t* frame, std::size_t size, FrameRead& read) noexcept {
  switch (protocol.JoinFrame(frame, size)) {
    case FrameJoin::Part: return false;
    case FrameJoin::Whole:
      read.Outcome = IoOutcome::Done;
      read.Frame = frame;
      read.Size = size;
      return true;
    case FrameJoin::Malformed: read.Malformed = true; return true;
    case FrameJoin::Ends: read.Outcome = IoOutcome::Failed; return true;
  }
  read.Malformed = true;
  return true;
}

}  // namespace

void FrameReader::Size(std::size_t frameCapacity) {
  frameCapacity_ = frameCapacity;
  buffer_.assign(std::max(kShortFramesBuffered * kDefaultFrameBytes, kLongFramesBuffered * frameCapacity), 0);
  Clear();
}

FrameRead FrameReader::Next(PlcTransport& transport, PlcProtocol& protocol, Ticks deadline) noexcept {
  FrameRead read;
  std::uint8_t* const buffer = buffer_.data();
  const std::size_t bufferBytes = buffer_.size();
  const std::size_t header = protocol.HeaderBytes();
  for (;;) {
    const std::size_t buffered = have_ - start_;
    std::size_t wanted = header;
    if (buffered >= header) {
      wanted = protocol.FrameBytes(buffer + start_);
      if (wanted < header || wanted > frameCapacity_) {
        read.Malformed = true;
        return read;
      }
      if (buffered >= wanted) {
        const std::uint8_t* frame = buffer + start_;
        start_ += wanted;
        if (Joined(protocol, frame, wanted, read)) return read;
        continue;
      }
    }
    // Room for the whole frame behind the bytes kept.
    if (start_ + wanted > bufferBytes || start_ == have_) {
      std::memmove(buffer, buffer + start_, buffered);
      start_ = 0;
      have_ = buffered;
    }
    const Received received = transport.Receive(buffer + have_, bufferBytes - have_, deadline);
    if (received.Outcome != IoOutcome::Done || received.Bytes == 0 || received.Bytes > bufferBytes - have_) {
      read.Outcome = received.Outcome == IoOutcome::Done ? IoOutcome::Failed : received.Outcome;
      return read;
    }
    have_ += received.Bytes;
  }
}

}  // namespace ostrel::bridge
