#include "s7_read.h"

#include "iso_frame.h"
#include "s7_header.h"
#include "wire_bytes.h"

namespace ostrel::bridge::s7 {

namespace {

// A request item: its kind (0x12, an S7 variable), its length, the
// any-pointer syntax, transport size byte, count, block, area, bit address (24 bits).
constexpr std::uint8_t kVariableItem = 0x12;
constexpr std::uint8_t kItemAddressLength = kReadItemBytes - 2;
constexpr std::uint8_t kAnyPointerSyntax = 0x10;
constexpr std::uint8_t kTransportByte = 0x02;
constexpr unsigned kBitsPerByte = 8;

// A reply item's transport size says how its length counts: in bits for
// bytes, words and double words, in bytes for an octet string.
constexpr std::uint8_t kReplyBitLength = 0x04;
constexpr std::uint8_t kReplyOctetString = 0x09;
constexpr std::uint8_t kReplyNoData = 0x00;
constexpr std::uint8_t kReservedReturnCode = 0x00;

void PutItem(std::uint8_t* at, const ReadItem& item) noexcept {
  at[0] = kVariableItem;
  at[1] = kItemAddressLength;
  at[2] = kAnyPointerSyntax;
  at[3] = kTransportByte;
  PutWord(at + 4, item.Count);
  PutWord(at + 6, item.Block);
  at[8] = static_cast<std::uint8_t>(item.Area);
  const std::uint32_t bitAddress = item.Start * kBitsPerByte;
  at[9] = static_cast<std::uint8_t>(bitAddress >> 16);
  at[10] = static_cast<std::uint8_t>(bitAddress >> 8);
  at[11] = static_cast<std::uint8_t>(bitAddress);
}

ReadVerdict Fail(ReadFault fault) noexcept {
  ReadVerdict verdict;
  verdict.Fault = fault;
  return verdict;
}

// The bytes a successful item's length field names; false for a transport
// size that is not bytes, or a bit length that is no whole number of bytes.
bool SuccessBytes(std::uint8_t transportSize, std::size_t length, std::size_t& bytes) noexcept {
  if (transportSize == kReplyOctetString) {
    bytes = length;
    return true;
  }
  if (transportSize != kReplyBitLength || length % kBitsPerByte != 0) return false;
  bytes = length / kBitsPerByte;
  return true;
}

// Walks the data part [at, end) item by item, checking each against its request.
ReadFault ReadItems(const ReadItem* items, std::size_t count, const std::uint8_t* at, const std::uint8_t* end,
                    ItemOutcome* outcomes) noexcept {
  for (std::size_t i = 0; i < count; ++i) {
    if (end - at < static_cast<std::ptrdiff_t>(kReplyItemHeadBytes)) return ReadFault::DataLength;
    const std::uint8_t code = at[0];
    const std::size_t length = ReadWord(at + 2);
    if (code == kReservedReturnCode) return ReadFault::ReturnCode;
    outcomes[i].ReturnCode = code;
    if (code != kItemSuccess) {
      // A refused item's transport size says it carries no data, whatever
      // its length says (PLCs send 0, snap7's server 4).
      if (at[1] != kReplyNoData) return ReadFault::TransportSize;
      at += kReplyItemHeadBytes;
      continue;
    }
    std::size_t bytes = 0;
    if (!SuccessBytes(at[1], length, bytes)) return ReadFault::TransportSize;
    if (bytes != items[i].Count) return ReadFault::Length;
    const std::size_t taken = ReplyItemBytes(bytes) + (i + 1 < count ? FillBytes(bytes) : 0);
    if (static_cast<std::size_t>(end - at) < taken) return ReadFault::DataLength;
    outcomes[i].Data = at + kReplyItemHeadBytes;
    at += taken;
    // Some PLCs put the fill byte behind the last odd item too.
    if (i + 1 == count && static_cast<std::size_t>(end - at) == FillBytes(bytes)) at = end;
  }
  return at == end ? ReadFault::None : ReadFault::DataLength;
}

}  // namespace

std::size_t EncodeReadRequest(std::uint16_t reference, const ReadItem* items, std::size_t count,
                              std::uint8_t* frame) noexcept {
  std::uint8_t* pdu = frame + kPayloadOffset;
  const std::size_t parameterBytes = kReadParameterHeadBytes + kReadItemBytes * count;
  PutJobHeader(pdu, reference, static_cast<std::uint16_t>(parameterBytes), 0);
  std::uint8_t* parameters = pdu + kJobHeaderBytes;
  parameters[0] = kReadFunction;
  parameters[1] = static_cast<std::uint8_t>(count);
  for (std::size_t i = 0; i < count; ++i) PutItem(parameters + kReadParameterHeadBytes + i * kReadItemBytes, items[i]);
  return WrapPdu(frame, kJobHeaderBytes + parameterBytes);
}

ReadVerdict ParseReadReply(std::uint16_t reference, const ReadItem* items, std::size_t count,
                           const std::uint8_t* frame, std::size_t size) noexcept {
  if (count == 0 || count > kMaxItemsPerRead) return Fail(ReadFault::ItemCount);
  Payload payload;
  AckHeader header;
  if (!UnwrapPdu(frame, size, payload) || !ReadAckHeader(payload.Pdu, payload.Bytes, header))
    return Fail(ReadFault::Frame);
  if (header.Reference != reference) return Fail(ReadFault::Reference);
  if (header.Error != 0) {
    ReadVerdict refused;
    refused.JobError = header.Error;
    return refused;
  }
  if (!header.WithData) return Fail(ReadFault::Frame);
  const std::uint8_t* parameters = payload.Pdu + kAckHeaderBytes;
  if (header.ParameterBytes != kReadParameterHeadBytes || parameters[0] != kReadFunction)
    return Fail(ReadFault::Parameters);
  if (parameters[1] != count) return Fail(ReadFault::ItemCount);
  const std::uint8_t* data = parameters + kReadParameterHeadBytes;
  ReadVerdict verdict;
  verdict.Fault = ReadItems(items, count, data, data + header.DataBytes, verdict.Items);
  return verdict;
}

}  // namespace ostrel::bridge::s7
