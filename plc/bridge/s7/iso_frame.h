#pragma once
// ISO-on-TCP, the transport under S7 communication: every frame is a TPKT
// packet (RFC 1006) holding one ISO 8073 class 0 TPDU. The bridge sends a
// connection request with both TSAPs, takes the confirm, and then carries
// each S7 PDU in one data TPDU marked as the end of its unit. Every byte of a
// received frame is untrusted: the readers check each field and never look
// past the bytes they are given.
#include <cstddef>
#include <cstdint>

namespace ostrel::bridge::s7 {

// TPKT: version 3, a reserved byte, and the packet's length (header
// included), high byte first.
constexpr std::size_t kTpktBytes = 4;
constexpr std::uint8_t kTpktVersion = 3;
constexpr std::size_t kTpktLengthOffset = 2;
// RFC 1006: the smallest packet holds a TPDU of length indicator, code and
// one more byte.
constexpr std::size_t kLeastTpktBytes = 7;

// A data TPDU's header: length indicator 2, code, and the end-of-unit flag
// with TPDU number 0. The S7 PDU follows it.
constexpr std::size_t kDataHeaderBytes = 3;
constexpr std::size_t kPayloadOffset = kTpktBytes + kDataHeaderBytes;
constexpr std::uint8_t kDataLengthIndicator = 2;
constexpr std::uint8_t kDataTpdu = 0xF0;
constexpr std::uint8_t kEndOfUnit = 0x80;

constexpr std::uint8_t kConnectRequestTpdu = 0xE0;
constexpr std::uint8_t kConnectConfirmTpdu = 0xD0;
// The bridge's own reference in the connection request; the confirm's
// destination reference must repeat it.
constexpr std::uint16_t kSourceReference = 0x0001;

// The TPDU size the bridge proposes (1024 bytes), and what class 0 means
// when a confirm names none (128 bytes).
constexpr std::size_t kProposedTpduBytes = 1024;
constexpr std::size_t kDefaultTpduBytes = 128;

// The S7 endpoints: the TSAP the bridge calls from, and the one it calls.
struct Tsaps {
  std::uint16_t Local = 0;
  std::uint16_t Remote = 0;
  bool operator==(const Tsaps& other) const noexcept { return Local == other.Local && Remote == other.Remote; }
};

// The connection request: its bytes written into frame, their number returned.
constexpr std::size_t kConnectRequestBytes = 22;
std::size_t EncodeConnectRequest(const Tsaps& tsaps, std::uint8_t* frame) noexcept;

// The largest TPDU the confirm allows, in bytes; 0 when frame (size bytes) is
// no well-formed confirm of the bridge's request.
std::size_t TakeConnectConfirm(const std::uint8_t* frame, std::size_t size) noexcept;

// The whole packet's length from its first kTpktBytes bytes; 0 when they are
// no TPKT header or name a packet shorter than kLeastTpktBytes or longer
// than most.
std::size_t TpktFrameBytes(const std::uint8_t* header, std::size_t most) noexcept;

// Puts the TPKT and data TPDU headers in front of an S7 PDU of pduBytes that
// is already at frame + kPayloadOffset; returns the frame's size.
std::size_t WrapPdu(std::uint8_t* frame, std::size_t pduBytes) noexcept;

// The S7 PDU a received frame carries: false when the frame is not exactly
// one TPKT packet holding one whole data TPDU.
struct Payload {
  const std::uint8_t* Pdu = nullptr;
  std::size_t Bytes = 0;
};
bool UnwrapPdu(const std::uint8_t* frame, std::size_t size, Payload& payload) noexcept;

}  // namespace ostrel::bridge::s7
