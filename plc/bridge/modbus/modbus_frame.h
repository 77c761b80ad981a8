#pragma once
// Modbus/TCP frames of the reads the bridge sends (functions 1 to 4: coils,
// discrete inputs, holding and input registers), and the parser of a reply. Every reply byte comes
// from the network and is untrusted: the parser checks each field against the
// request it answers and never reads past the bytes it is given.
#include <cstddef>
#include <cstdint>

namespace ostrel::bridge {

// MBAP header: transaction id, protocol id, length (each 16-bit, high byte
// first), unit id. The length counts the bytes after itself: unit id and PDU.
constexpr std::size_t kHeaderSize = 7;
constexpr std::size_t kTransactionIdOffset = 0;
constexpr std::size_t kProtocolIdOffset = 2;
constexpr std::size_t kLengthOffset = 4;
constexpr std::size_t kUnitIdOffset = 6;
constexpr std::size_t kFunctionOffset = 7;
constexpr std::uint16_t kModbusProtocolId = 0;
// A PDU is at most 253 bytes, so the length field is at most 254.
constexpr std::uint16_t kMaxLengthField = 254;
constexpr std::size_t kMaxFrameSize = kHeaderSize - 1 + kMaxLengthField;  // 260

constexpr std::uint8_t kReadCoils = 0x01;
constexpr std::uint8_t kReadDiscreteInputs = 0x02;
constexpr std::uint8_t kReadHoldingRegisters = 0x03;
constexpr std::uint8_t kReadInputRegisters = 0x04;
constexpr std::uint8_t kExceptionFlag = 0x80;
// The protocol's own limits for one read of registers (functions 3, 4) and of
// bits (functions 1, 2).
constexpr std::uint16_t kMaxRegistersPerRead = 125;
constexpr std::uint16_t kMaxBitsPerRead = 2000;

constexpr bool ReadsBits(std::uint8_t function) noexcept {
  return function == kReadCoils || function == kReadDiscreteInputs;
}

// Bytes of data a right answer to a read of quantity items carries: two per
// register, one per eight bits (the last one padded with zero bits).
constexpr std::size_t DataBytesOf(std::uint8_t function, std::uint16_t quantity) noexcept {
  return ReadsBits(function) ? (std::size_t{quantity} + 7) / 8 : 2 * std::size_t{quantity};
}

// Request: header, function, first register, quantity.
constexpr std::size_t kReadRequestSize = 12;
// Reply: header, function, byte count, data; exception: header, function | 0x80, code.
constexpr std::size_t kByteCountOffset = 8;
constexpr std::size_t kRegistersOffset = 9;
constexpr std::size_t kExceptionCodeOffset = 8;
constexpr std::size_t kExceptionFrameSize = 9;

struct ReadRequest {
  std::uint16_t TransactionId = 0;
  std::uint8_t UnitId = 0;
  std::uint8_t Function = kReadHoldingRegisters;
  std::uint16_t FirstRegister = 0;  // the first register or bit
  std::uint16_t Quantity = 0;       // 1..kMaxRegistersPerRead registers, 1..kMaxBitsPerRead bits
};

void EncodeReadRequest(const ReadRequest& request, std::uint8_t (&frame)[kReadRequestSize]) noexcept;

enum class ReplyStatus {
  Incomplete,  // more bytes needed: read up to FrameSize in all, then parse again
  Registers,   // a well-formed answer: its data at RegisterBytes
  Exception,   // the server refused the request with ExceptionCode
  Malformed,   // not an answer to this request: the stream can no longer be trusted
};

// What exactly was wrong with a malformed reply.
enum class ReplyFault {
  None,
  TransactionId,
  ProtocolId,
  Length,
  UnitId,
  Function,
  ByteCount,
};

struct ReplyVerdict {
  ReplyStatus Status = ReplyStatus::Incomplete;
  ReplyFault Fault = ReplyFault::None;
  // Bytes of the whole frame; while Incomplete, the least number the frame
  // can have given what has arrived (kHeaderSize until the header is in).
  std::size_t FrameSize = kHeaderSize;
  std::uint8_t ExceptionCode = 0;
  // DataBytesOf(request) bytes inside the given ones: registers two bytes
  // each, high byte first; bits packed eight to a byte, the first in bit 0.
  const std::uint8_t* RegisterBytes = nullptr;
};

// Judges the bytes received so far (from the start of the reply) as an
// answer to request. Bytes beyond FrameSize are not looked at.
ReplyVerdict ParseReadReply(const ReadRequest& request, const std::uint8_t* bytes, std::size_t size) noexcept;

}  // namespace ostrel::bridge
