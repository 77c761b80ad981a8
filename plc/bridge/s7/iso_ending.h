#pragma once
// The TPDUs with which the PLC's transport ends a connection (ISO 8073,
// RFC 905): a disconnect request, in answer to the connection request or at
// any time after it, and a TPDU error, which in class 0 ends the connection
// too. Both carry a code that says why; the log gives it in words.
#include <cstddef>
#include <cstdint>

namespace ostrel::bridge::s7 {

constexpr std::uint8_t kDisconnectRequestTpdu = 0x80;
constexpr std::uint8_t kErrorTpdu = 0x70;

// A disconnect request's reasons the standard names.
constexpr std::uint8_t kReasonNotSpecified = 0x00;
constexpr std::uint8_t kReasonTsapCongestion = 0x01;
constexpr std::uint8_t kReasonSessionNotAttached = 0x02;
constexpr std::uint8_t kReasonAddressUnknown = 0x03;
constexpr std::uint8_t kReasonNormal = 0x80;
constexpr std::uint8_t kReasonRemoteCongestion = 0x81;
constexpr std::uint8_t kReasonNegotiationFailed = 0x82;
constexpr std::uint8_t kReasonDuplicateReference = 0x83;
constexpr std::uint8_t kReasonMismatchedReferences = 0x84;
constexpr std::uint8_t kReasonProtocolError = 0x85;
constexpr std::uint8_t kReasonReferenceOverflow = 0x87;
constexpr std::uint8_t kReasonRefusedOnNetwork = 0x88;
constexpr std::uint8_t kReasonHeaderLengthInvalid = 0x8A;

// A TPDU error's reject causes.
constexpr std::uint8_t kCauseNotSpecified = 0x00;
constexpr std::uint8_t kCauseParameterCode = 0x01;
constexpr std::uint8_t kCauseTpduType = 0x02;
constexpr std::uint8_t kCauseParameterValue = 0x03;

// What ends the connection, read from one whole frame.
struct Ending {
  enum class Kind { None, Disconnect, Error };
  Kind What = Kind::None;
  bool Coded = false;      // the TPDU is long enough to carry its code
  std::uint8_t Code = 0;   // the reason (disconnect) or the reject cause (error)
};

// Kind None when frame (one whole TPKT packet of size bytes) is neither.
Ending EndingOf(const std::uint8_t* frame, std::size_t size) noexcept;

// The code in words, as the standard names it; null for a code it does not name.
const char* DisconnectReasonText(std::uint8_t reason) noexcept;
const char* RejectCauseText(std::uint8_t cause) noexcept;

}  // namespace ostrel::bridge::s7
