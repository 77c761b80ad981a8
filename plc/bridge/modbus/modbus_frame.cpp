#include "modbus_frame.h"

namespace ostrel::bridge {

namespace {

std::uint16_t ReadWord(const std::uint8_t* bytes, std::size_t offset) noexcept {
  return static_cast<std::uint16_t>(bytes[offset] << 8 | bytes[offset + 1]);
}

void WriteWord(std::uint8_t* bytes, std::size_t offset, std::uint16_t value) noexcept {
  bytes[offset] = static_cast<std::uint8_t>(value >> 8);
  bytes[offset + 1] = static_cast<std::uint8_t>(value & 0xFF);
}

// Unit id and function, then either the exception code or the byte count and the registers.
constexpr std::size_t kExceptionLength = 3;
std::size_t DataBytes(const ReadRequest& request) noexcept { return DataBytesOf(request.Function, request.Quantity); }
std::size_t RegistersLength(const ReadRequest& request) noexcept { return 3 + DataBytes(request); }

ReplyVerdict Fail(ReplyFault fault, std::size_t frameSize) noexcept {
  ReplyVerdict verdict;
  verdict.Status = ReplyStatus::Malformed;
  verdict.Fault = fault;
  verdict.FrameSize = frameSize;
  return verdict;
}

// The header alone already tells whether the frame can answer the request.
ReplyFault HeaderFault(const ReadRequest& request, const std::uint8_t* bytes) noexcept {
  if (ReadWord(bytes, kTransactionIdOffset) != request.TransactionId) return ReplyFault::TransactionId;
  if (ReadWord(bytes, kProtocolIdOffset) != kModbusProtocolId) return ReplyFault::ProtocolId;
  const std::size_t length = ReadWord(bytes, kLengthOffset);
  if (length != kExceptionLength && length != RegistersLength(request)) return ReplyFault::Length;
  if (bytes[kUnitIdOffset] != request.UnitId) return ReplyFault::UnitId;
  return ReplyFault::None;
}

}  // namespace

void EncodeReadRequest(const ReadRequest& request, std::uint8_t (&frame)[kReadRequestSize]) noexcept {
  WriteWord(frame, kTransactionIdOffset, request.TransactionId);
  WriteWord(frame, kProtocolIdOffset, kModbusProtocolId);
  WriteWord(frame, kLengthOffset, kReadRequestSize - kUnitIdOffset);
  frame[kUnitIdOffset] = request.UnitId;
  frame[kFunctionOffset] = request.Function;
  WriteWord(frame, 8, request.FirstRegister);
  WriteWord(frame, 10, request.Quantity);
}

ReplyVerdict ParseReadReply(const ReadRequest& request, const std::uint8_t* bytes, std::size_t size) noexcept {
  ReplyVerdict verdict;
  if (size < kHeaderSize) return verdict;

  const std::size_t length = ReadWord(bytes, kLengthOffset);
  const std::size_t frameSize = kUnitIdOffset + length;
  const ReplyFault headerFault = HeaderFault(request, bytes);
  if (headerFault != ReplyFault::None) return Fail(headerFault, frameSize);

  verdict.FrameSize = frameSize;
  if (size < frameSize) return verdict;

  const std::uint8_t function = bytes[kFunctionOffset];
  if (function == (request.Function | kExceptionFlag)) {
    if (length != kExceptionLength) return Fail(ReplyFault::Length, frameSize);
    verdict.Status = ReplyStatus::Exception;
    verdict.ExceptionCode = bytes[kExceptionCodeOffset];
    return verdict;
  }
  if (function != request.Function) return Fail(ReplyFault::Function, frameSize);
  if (length != RegistersLength(request)) return Fail(ReplyFault::Length, frameSize);
  if (bytes[kByteCountOffset] != DataBytes(request)) return Fail(ReplyFault::ByteCount, frameSize);

  verdict.Status = ReplyStatus::Registers;
  verdict.RegisterBytes = bytes + kRegistersOffset;
  return verdict;
}

}  // namespace ostrel::bridge
