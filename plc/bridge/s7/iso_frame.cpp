#include "iso_frame.h"

#include "wire_bytes.h"

namespace ostrel::bridge::s7 {

namespace {

// A connection TPDU's fixed part after its length indicator: code,
// destination and source references, class and options.
constexpr std::size_t kConnectFixedBytes = 6;
constexpr std::size_t kCodeOffset = kTpktBytes + 1;
constexpr std::size_t kDestinationReferenceOffset = kTpktBytes + 2;
constexpr std::size_t kClassOffset = kTpktBytes + 6;
constexpr std::size_t kParametersOffset = kTpktBytes + 1 + kConnectFixedBytes;
// The upper four bits of a connection TPDU's code; the lower carry the
// initial credit, which class 0 leaves at 0 but a peer may not.
constexpr std::uint8_t kCodeMask = 0xF0;
constexpr std::uint8_t kClassMask = 0xF0;
constexpr std::uint8_t kClassZero = 0x00;

// Parameters of a connection TPDU: code, length, value.
constexpr std::uint8_t kTpduSizeParameter = 0xC0;
constexpr std::uint8_t kCallingTsapParameter = 0xC1;
constexpr std::uint8_t kCalledTsapParameter = 0xC2;
constexpr std::uint8_t kTsapBytes = 2;
// The TPDU size parameter holds the size's binary logarithm, 7 (128 bytes)
// to 13 (8192 bytes).
constexpr std::uint8_t kLeastTpduSizeCode = 7;
constexpr std::uint8_t kLargestTpduSizeCode = 13;
constexpr std::uint8_t kProposedTpduSizeCode = 10;
static_assert(std::size_t{1} << kProposedTpduSizeCode == kProposedTpduBytes, "the proposal's code and size agree");

std::size_t PutTsap(std::uint8_t* at, std::uint8_t parameter, std::uint16_t tsap) noexcept {
  at[0] = parameter;
  at[1] = kTsapBytes;
  PutWord(at + 2, tsap);
  return 2 + kTsapBytes;
}

void PutTpktHeader(std::uint8_t* frame, std::size_t frameBytes) noexcept {
  frame[0] = kTpktVersion;
  frame[1] = 0;
  PutWord(frame + kTpktLengthOffset, static_cast<std::uint16_t>(frameBytes));
}

// The TPDU size a confirm's parameters name; kDefaultTpduBytes when none,
// 0 when a parameter runs past the header or the size is no valid code.
std::size_t ConfirmedTpduBytes(const std::uint8_t* frame, std::size_t headerEnd) noexcept {
  std::size_t tpduBytes = kDefaultTpduBytes;
  for (std::size_t at = kParametersOffset; at < headerEnd;) {
    if (at + 2 > headerEnd) return 0;
    const std::uint8_t code = frame[at];
    const std::size_t length = frame[at + 1];
    if (at + 2 + length > headerEnd) return 0;
    if (code == kTpduSizeParameter) {
      const std::uint8_t sizeCode = length == 1 ? frame[at + 2] : 0;
      if (sizeCode < kLeastTpduSizeCode || sizeCode > kLargestTpduSizeCode) return 0;
      tpduBytes = std::size_t{1} << sizeCode;
    }
    at += 2 + length;
  }
  return tpduBytes;
}

}  // namespace

std::size_t EncodeConnectRequest(const Tsaps& tsaps, std::uint8_t* frame) noexcept {
  PutTpktHeader(frame, kConnectRequestBytes);
  frame[kTpktBytes] = static_cast<std::uint8_t>(kConnectRequestBytes - kTpktBytes - 1);
  frame[kCodeOffset] = kConnectRequestTpdu;
  PutWord(frame + kDestinationReferenceOffset, 0);
  PutWord(frame + kDestinationReferenceOffset + 2, kSourceReference);
  frame[kClassOffset] = kClassZero;
  std::size_t at = kParametersOffset;
  frame[at++] = kTpduSizeParameter;
  frame[at++] = 1;
  frame[at++] = kProposedTpduSizeCode;
  at += PutTsap(frame + at, kCallingTsapParameter, tsaps.Local);
  at += PutTsap(frame + at, kCalledTsapParameter, tsaps.Remote);
  return at;
}

std::size_t TakeConnectConfirm(const std::uint8_t* frame, std::size_t size) noexcept {
  if (size < kParametersOffset || TpktFrameBytes(frame, size) != size) return 0;
  const std::size_t headerEnd = kTpktBytes + 1 + std::size_t{frame[kTpktBytes]};
  if (headerEnd < kParametersOffset || headerEnd > size) return 0;
  if ((frame[kCodeOffset] & kCodeMask) != kConnectConfirmTpdu) return 0;
  if (ReadWord(frame + kDestinationReferenceOffset) != kSourceReference) return 0;
  if ((frame[kClassOffset] & kClassMask) != kClassZero) return 0;
  return ConfirmedTpduBytes(frame, headerEnd);
}

std::size_t TpktFrameBytes(const std::uint8_t* header, std::size_t most) noexcept {
  if (header[0] != kTpktVersion || header[1] != 0) return 0;
  const std::size_t length = ReadWord(header + kTpktLengthOffset);
  if (length < kLeastTpktBytes || length > most) return 0;
  return length;
}

std::size_t WrapPdu(std::uint8_t* frame, std::size_t pduBytes) noexcept {
  const std::size_t frameBytes = kPayloadOffset + pduBytes;
  PutTpktHeader(frame, frameBytes);
  frame[kTpktBytes] = kDataLengthIndicator;
  frame[kTpktBytes + 1] = kDataTpdu;
  frame[kTpktBytes + 2] = kEndOfUnit;
  return frameBytes;
}

bool UnwrapPdu(const std::uint8_t* frame, std::size_t size, Payload& payload) noexcept {
  if (size < kPayloadOffset || TpktFrameBytes(frame, size) != size) return false;
  if (frame[kTpktBytes] != kDataLengthIndicator || frame[kTpktBytes + 1] != kDataTpdu ||
      frame[kTpktBytes + 2] != kEndOfUnit)
    return false;
  payload.Pdu = frame + kPayloadOffset;
  payload.Bytes = size - kPayloadOffset;
  return true;
}

}  // namespace ostrel::bridge::s7
