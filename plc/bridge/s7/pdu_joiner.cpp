#include "pdu_joiner.h"

#include <cstring>

#include "iso_frame.h"

namespace ostrel::bridge::s7 {

namespace {

// The byte behind a data TPDU's code: the end-of-unit mark, and the TPDU
// number, which class 0 leaves at 0.
constexpr std::size_t kEndMarkOffset = kTpktBytes + 2;
constexpr std::uint8_t kMoreToCome = 0x00;

bool IsDataTpdu(const std::uint8_t* frame, std::size_t size) noexcept {
  return size >= kPayloadOffset && frame[kTpktBytes] == kDataLengthIndicator && frame[kTpktBytes + 1] == kDataTpdu &&
         (frame[kEndMarkOffset] == kEndOfUnit || frame[kEndMarkOffset] == kMoreToCome);
}

}  // namespace

FrameJoin PduJoiner::Take(const std::uint8_t*& frame, std::size_t& size, std::size_t mostPduBytes) noexcept {
  if (!IsDataTpdu(frame, size)) {
    if (!open_) return FrameJoin::Whole;
    Clear();
    return FrameJoin::Malformed;
  }
  const bool last = frame[kEndMarkOffset] == kEndOfUnit;
  if (last && !open_) return FrameJoin::Whole;
  const std::size_t payload = size - kPayloadOffset;
  const std::size_t room = mostPduBytes < kDefaultFrameBytes - kPayloadOffset ? mostPduBytes : kDefaultFrameBytes - kPayloadOffset;
  if (pduBytes_ + payload > room) {
    Clear();
    return FrameJoin::Malformed;
  }
  std::memcpy(joined_ + kPayloadOffset + pduBytes_, frame + kPayloadOffset, payload);
  pduBytes_ += payload;
  if (!last) {
    open_ = true;
    return FrameJoin::Part;
  }
  size = WrapPdu(joined_, pduBytes_);
  frame = joined_;
  Clear();
  return FrameJoin::Whole;
}

}  // namespace ostrel::bridge::s7
