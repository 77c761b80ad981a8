#include "iso_ending.h"

#include "iso_frame.h"

namespace ostrel::bridge::s7 {

namespace {

// After the TPKT header: the length indicator, then the code. A disconnect
// request's reason follows both references; a TPDU error's cause follows
// the destination reference.
constexpr std::size_t kLengthIndicatorOffset = kTpktBytes;
constexpr std::size_t kCodeOffset = kTpktBytes + 1;
constexpr std::size_t kReasonOffset = kTpktBytes + 6;
constexpr std::size_t kCauseOffset = kTpktBytes + 4;

// The code at offset when the TPDU's header (as its length indicator says)
// and the frame both reach it.
bool CodeAt(const std::uint8_t* frame, std::size_t size, std::size_t offset, std::uint8_t& code) noexcept {
  const std::size_t headerEnd = kCodeOffset + std::size_t{frame[kLengthIndicatorOffset]};
  if (offset >= size || offset >= headerEnd) return false;
  code = frame[offset];
  return true;
}

}  // namespace

Ending EndingOf(const std::uint8_t* frame, std::size_t size) noexcept {
  Ending ending;
  if (size <= kCodeOffset) return ending;
  if (frame[kCodeOffset] == kDisconnectRequestTpdu) {
    ending.What = Ending::Kind::Disconnect;
    ending.Coded = CodeAt(frame, size, kReasonOffset, ending.Code);
  } else if (frame[kCodeOffset] == kErrorTpdu) {
    ending.What = Ending::Kind::Error;
    ending.Coded = CodeAt(frame, size, kCauseOffset, ending.Code);
  }
  return ending;
}

const char* DisconnectReasonText(std::uint8_t reason) noexcept {
  switch (reason) {
    case kReasonNotSpecified: return "reason not specified";
    case kReasonTsapCongestion: return "congestion at the TSAP";
    case kReasonSessionNotAttached: return "no session entity attached to the TSAP";
    case kReasonAddressUnknown: return "address unknown";
    case kReasonNormal: return "normal disconnect";
    case kReasonRemoteCongestion: return "congestion at connection request time";
    case kReasonNegotiationFailed: return "connection negotiation failed";
    case kReasonDuplicateReference: return "duplicate source reference";
    case kReasonMismatchedReferences: return "mismatched references";
    case kReasonProtocolError: return "protocol error";
    case kReasonReferenceOverflow: return "reference overflow";
    case kReasonRefusedOnNetwork: return "connection request refused on this network connection";
    case kReasonHeaderLengthInvalid: return "header or parameter length invalid";
    default: break;
  }
  return nullptr;
}

const char* RejectCauseText(std::uint8_t cause) noexcept {
  switch (cause) {
    case kCauseNotSpecified: return "reason not specified";
    case kCauseParameterCode: return "invalid parameter code";
    case kCauseTpduType: return "invalid TPDU type";
    case kCauseParameterValue: return "invalid parameter value";
    default: break;
  }
  return nullptr;
}

}  // namespace ostrel::bridge::s7
