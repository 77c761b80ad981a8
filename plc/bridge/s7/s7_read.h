#pragma once
// The read-variable job of S7 communication, byte-wise: one request names up
// to 20 items, each a run of bytes of the inputs, outputs, flags or a data
// block; the reply gives each item a return code and, when the code says
// success, exactly its bytes. Every reply byte is untrusted: the parser
// checks each field against the request before it points at any data.
#include <cstddef>
#include <cstdint>

#include "s7_header.h"

namespace ostrel::bridge::s7 {

enum class MemoryArea : std::uint8_t { Inputs = 0x81, Outputs = 0x82, Flags = 0x83, DataBlock = 0x84 };

struct ReadItem {
  MemoryArea Area = MemoryArea::Outputs;
  std::uint16_t Block = 0;  // the data block's number; 0 for the other areas
  std::uint32_t Start = 0;  // the first byte
  std::uint16_t Count = 0;  // bytes, at least 1
};

// The protocol's own limit on the items of one request.
constexpr std::size_t kMaxItemsPerRead = 20;
// An item's address counts bits in 24 bits: bytes 0..2^21-1.
constexpr std::uint32_t kAddressableBytes = std::uint32_t{1} << 21;

constexpr std::uint8_t kReadFunction = 0x04;
// A request's parameters: function, item count, then the items.
constexpr std::size_t kReadParameterHeadBytes = 2;
constexpr std::size_t kReadItemBytes = 12;
// A reply item: return code, transport size, length, then the data.
constexpr std::size_t kReplyItemHeadBytes = 4;

constexpr std::uint8_t kItemSuccess = 0xFF;
// The codes of a refused item that a user may meet.
constexpr std::uint8_t kItemHardwareFault = 0x01;
constexpr std::uint8_t kItemAccessDenied = 0x03;
constexpr std::uint8_t kItemAddressOutOfRange = 0x05;
constexpr std::uint8_t kItemTypeNotSupported = 0x06;
constexpr std::uint8_t kItemTypeInconsistent = 0x07;
constexpr std::uint8_t kItemObjectMissing = 0x0A;

// The request's PDU for items items.
constexpr std::size_t ReadRequestPduBytes(std::size_t items) noexcept {
  return kJobHeaderBytes + kReadParameterHeadBytes + kReadItemBytes * items;
}

// A reply's data part grows by an item of bytes: its head and bytes, and a
// fill byte behind an odd count once another item follows it (some PLCs
// send one behind the last odd item too; the parser takes either).
constexpr std::size_t ReplyItemBytes(std::size_t bytes) noexcept { return kReplyItemHeadBytes + bytes; }
constexpr std::size_t FillBytes(std::size_t bytes) noexcept { return bytes & 1; }
// The reply's PDU without its data part: header and parameters.
constexpr std::size_t kReadReplyFixedBytes = kAckHeaderBytes + kReadParameterHeadBytes;

// The request as a whole frame (TPKT, data TPDU, S7 PDU); returns its size.
std::size_t EncodeReadRequest(std::uint16_t reference, const ReadItem* items, std::size_t count,
                              std::uint8_t* frame) noexcept;

// What exactly was wrong with a reply that does not answer its request.
enum class ReadFault {
  None,
  Frame,          // no TPKT packet with one whole data TPDU, or no S7 acknowledgement
  Reference,      // the PDU reference of another job
  Parameters,     // parameter length or function of another job
  ItemCount,
  ReturnCode,     // the reserved code 0
  TransportSize,  // a success in a transport size that is not bytes, or a refusal with data
  Length,         // a successful item's length is not what was asked
  DataLength,     // the items do not fill the data part exactly
};

struct ItemOutcome {
  std::uint8_t ReturnCode = 0;          // kItemSuccess, or why the item was refused
  const std::uint8_t* Data = nullptr;   // on success: the item's Count bytes, inside the frame
};

struct ReadVerdict {
  ReadFault Fault = ReadFault::None;
  // Not 0: the PLC refused the whole job; error class (high byte) and code.
  std::uint16_t JobError = 0;
  // With Fault None and JobError 0: each item's outcome, in request order.
  ItemOutcome Items[kMaxItemsPerRead];
};

// Judges frame (one whole frame, size bytes) as the reply to the read of
// count items (at most kMaxItemsPerRead) with that reference. Looks at no
// byte past size.
ReadVerdict ParseReadReply(std::uint16_t reference, const ReadItem* items, std::size_t count,
                           const std::uint8_t* frame, std::size_t size) noexcept;

}  // namespace ostrel::bridge::s7
