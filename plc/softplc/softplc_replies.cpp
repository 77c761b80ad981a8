#include "softplc_replies.h"

namespace softplc {

namespace {

void PutWord(std::vector<std::uint8_t>& frame, std::size_t at, std::uint16_t value) {
  frame[at] = static_cast<std::uint8_t>(value >> 8);
  frame[at + 1] = static_cast<std::uint8_t>(value & 0xFF);
}

std::uint16_t WordAt(const std::uint8_t* bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

// Header, function and byte count with registerBytes bytes of registers behind them.
std::vector<std::uint8_t> Answer(const ReadQuery& query, std::size_t registerBytes, const std::uint16_t* table,
                                 std::size_t count) {
  std::vector<std::uint8_t> frame(9 + registerBytes, 0);
  PutWord(frame, 0, query.TransactionId);
  PutWord(frame, 2, 0);
  PutWord(frame, 4, static_cast<std::uint16_t>(3 + registerBytes));
  frame[6] = query.UnitId;
  frame[7] = kReadHoldingRegisters;
  frame[8] = static_cast<std::uint8_t>(registerBytes);
  for (std::size_t i = 0; 2 * i + 1 < registerBytes; ++i) {
    const std::size_t reg = std::size_t{query.First} + i;
    PutWord(frame, 9 + 2 * i, reg < count ? table[reg] : 0);
  }
  return frame;
}

}  // namespace

std::uint8_t ReadFunctionOf(const std::uint8_t* bytes, std::size_t size) {
  if (size < kReadQuerySize || bytes[7] < 1 || bytes[7] > 4) return 0;
  return bytes[7];
}

std::vector<std::uint8_t> ExceptionAnswer(const std::uint8_t* bytes, std::uint8_t code) {
  std::vector<std::uint8_t> frame(9, 0);
  frame[0] = bytes[0];
  frame[1] = bytes[1];
  PutWord(frame, 4, 3);
  frame[6] = bytes[6];
  frame[7] = static_cast<std::uint8_t>(bytes[7] | 0x80);
  frame[8] = code;
  return frame;
}

bool ReadQueryOf(const std::uint8_t* bytes, std::size_t size, ReadQuery& query) {
  if (size < kReadQuerySize || bytes[7] != kReadHoldingRegisters) return false;
  query.TransactionId = WordAt(bytes, 0);
  query.UnitId = bytes[6];
  query.First = WordAt(bytes, 8);
  query.Quantity = WordAt(bytes, 10);
  return true;
}

std::vector<std::uint8_t> FaultyAnswer(FaultKind kind, const ReadQuery& query, const std::uint16_t* table,
                                       std::size_t count) {
  const std::size_t bytes = 2 * std::size_t{query.Quantity};
  switch (kind) {
    case FaultKind::Exception: {
      std::vector<std::uint8_t> frame = Answer(query, 0, table, count);
      frame.resize(9);
      PutWord(frame, 4, 3);
      frame[7] = kReadHoldingRegisters | 0x80;
      frame[8] = 0x04;
      return frame;
    }
    case FaultKind::Short:
      return Answer(query, bytes >= 2 ? bytes - 2 : 0, table, count);
    case FaultKind::Long:
      return Answer(query, bytes + 2, table, count);
    default:
      break;
  }
  std::vector<std::uint8_t> frame = Answer(query, bytes, table, count);
  switch (kind) {
    case FaultKind::Txid:
      PutWord(frame, 0, static_cast<std::uint16_t>(query.TransactionId + 1));
      break;
    case FaultKind::Protocol:
      PutWord(frame, 2, 1);
      break;
    case FaultKind::Unit:
      frame[6] = static_cast<std::uint8_t>(query.UnitId + 1);
      break;
    case FaultKind::Function:
      frame[7] = 4;
      break;
    case FaultKind::BadCount:
      frame[8] = static_cast<std::uint8_t>(bytes - 2);
      break;
    default:
      break;
  }
  return frame;
}

}  // namespace softplc
