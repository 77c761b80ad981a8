#include "softplc_modbus.h"

namespace softplc {

namespace {

constexpr std::uint8_t kReadCoils = 1;
constexpr std::uint8_t kReadDiscrete = 2;
constexpr std::uint8_t kReadHolding = 3;
constexpr std::uint8_t kReadInput = 4;
constexpr std::uint8_t kWriteCoil = 5;
constexpr std::uint8_t kWriteRegister = 6;
constexpr std::uint8_t kWriteCoils = 15;
constexpr std::uint8_t kWriteRegisters = 16;

constexpr std::uint8_t kIllegalFunction = 0x01;
constexpr std::uint8_t kIllegalAddress = 0x02;
constexpr std::uint8_t kIllegalValue = 0x03;
constexpr std::uint8_t kExceptionBit = 0x80;

// The protocol's limits per request.
constexpr std::size_t kMostReadBits = 2000;
constexpr std::size_t kMostReadRegisters = 125;
constexpr std::size_t kMostWrittenBits = 1968;
constexpr std::size_t kMostWrittenRegisters = 123;
constexpr std::uint16_t kCoilOn = 0xFF00;
// The length field counts the unit id and the PDU: at least a function and
// one byte, at most the PDU's 253 bytes.
constexpr std::size_t kLeastLength = 2;
constexpr std::size_t kMostLength = kMaxFrameSize - kMbapSize + 1;
// Function, address, quantity; a write's byte count behind them.
constexpr std::size_t kFixedPdu = 5;
constexpr std::size_t kFunctionAt = kMbapSize;

std::uint16_t WordAt(const std::uint8_t* bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

void PutWord(std::vector<std::uint8_t>& frame, std::uint16_t value) {
  frame.push_back(static_cast<std::uint8_t>(value >> 8));
  frame.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

// The header of an answer to request, its length field set by Finish.
std::vector<std::uint8_t> Begin(const std::uint8_t* request, std::uint8_t function) {
  std::vector<std::uint8_t> frame(request, request + kMbapSize);
  frame.push_back(function);
  return frame;
}

std::vector<std::uint8_t> Finish(std::vector<std::uint8_t> frame) {
  const std::size_t length = frame.size() - kMbapSize + 1;
  frame[4] = static_cast<std::uint8_t>(length >> 8);
  frame[5] = static_cast<std::uint8_t>(length & 0xFF);
  return frame;
}

std::vector<std::uint8_t> Exception(const std::uint8_t* request, std::uint8_t code) {
  std::vector<std::uint8_t> frame = Begin(request, static_cast<std::uint8_t>(request[kFunctionAt] | kExceptionBit));
  frame.push_back(code);
  return Finish(std::move(frame));
}

bool Inside(std::size_t first, std::size_t quantity, std::size_t count) {
  return first + quantity <= count;
}

std::vector<std::uint8_t> ReadBits(const std::uint8_t* request, const std::vector<std::uint8_t>& bits) {
  const std::size_t first = WordAt(request, kFunctionAt + 1);
  const std::size_t quantity = WordAt(request, kFunctionAt + 3);
  if (quantity < 1 || quantity > kMostReadBits) return Exception(request, kIllegalValue);
  if (!Inside(first, quantity, bits.size())) return Exception(request, kIllegalAddress);
  std::vector<std::uint8_t> frame = Begin(request, request[kFunctionAt]);
  frame.push_back(static_cast<std::uint8_t>((quantity + 7) / 8));
  for (std::size_t i = 0; i < quantity; i += 8) {
    std::uint8_t byte = 0;
    for (std::size_t b = 0; b < 8 && i + b < quantity; ++b)
      if (bits[first + i + b] != 0) byte = static_cast<std::uint8_t>(byte | 1u << b);
    frame.push_back(byte);
  }
  return Finish(std::move(frame));
}

std::vector<std::uint8_t> ReadRegisters(const std::uint8_t* request, const std::vector<std::uint16_t>& registers) {
  const std::size_t first = WordAt(request, kFunctionAt + 1);
  const std::size_t quantity = WordAt(request, kFunctionAt + 3);
  if (quantity < 1 || quantity > kMostReadRegisters) return Exception(request, kIllegalValue);
  if (!Inside(first, quantity, registers.size())) return Exception(request, kIllegalAddress);
  std::vector<std::uint8_t> frame = Begin(request, request[kFunctionAt]);
  frame.push_back(static_cast<std::uint8_t>(2 * quantity));
  for (std::size_t i = 0; i < quantity; ++i) PutWord(frame, registers[first + i]);
  return Finish(std::move(frame));
}

// Writes of one item answer with the request itself.
std::vector<std::uint8_t> WriteOne(const std::uint8_t* request, std::size_t size, Tables& tables) {
  const std::size_t at = WordAt(request, kFunctionAt + 1);
  const std::uint16_t value = WordAt(request, kFunctionAt + 3);
  if (request[kFunctionAt] == kWriteCoil) {
    if (value != kCoilOn && value != 0) return Exception(request, kIllegalValue);
    if (at >= tables.Coils.size()) return Exception(request, kIllegalAddress);
    tables.Coils[at] = value == kCoilOn ? 1 : 0;
  } else {
    if (at >= tables.Holding.size()) return Exception(request, kIllegalAddress);
    tables.Holding[at] = value;
  }
  return std::vector<std::uint8_t>(request, request + size);
}

std::vector<std::uint8_t> WriteMany(const std::uint8_t* request, std::size_t size, Tables& tables) {
  const bool bits = request[kFunctionAt] == kWriteCoils;
  const std::size_t first = WordAt(request, kFunctionAt + 1);
  const std::size_t quantity = WordAt(request, kFunctionAt + 3);
  const std::size_t bytes = request[kFunctionAt + kFixedPdu];
  const std::size_t most = bits ? kMostWrittenBits : kMostWrittenRegisters;
  const std::size_t needed = bits ? (quantity + 7) / 8 : 2 * quantity;
  if (quantity < 1 || quantity > most || bytes != needed || size != kFunctionAt + kFixedPdu + 1 + bytes)
    return Exception(request, kIllegalValue);
  if (!Inside(first, quantity, bits ? tables.Coils.size() : tables.Holding.size()))
    return Exception(request, kIllegalAddress);
  const std::uint8_t* values = request + kFunctionAt + kFixedPdu + 1;
  for (std::size_t i = 0; i < quantity; ++i) {
    if (bits)
      tables.Coils[first + i] = static_cast<std::uint8_t>(values[i / 8] >> (i % 8) & 1);
    else
      tables.Holding[first + i] = WordAt(values, 2 * i);
  }
  std::vector<std::uint8_t> frame = Begin(request, request[kFunctionAt]);
  PutWord(frame, static_cast<std::uint16_t>(first));
  PutWord(frame, static_cast<std::uint16_t>(quantity));
  return Finish(std::move(frame));
}

}  // namespace

std::size_t RequestLength(const std::uint8_t* bytes, std::size_t size) {
  if (size < kMbapSize - 1) return 0;
  const std::size_t length = WordAt(bytes, 4);
  if (WordAt(bytes, 2) != 0 || length < kLeastLength || length > kMostLength) return kBrokenStream;
  const std::size_t whole = kMbapSize - 1 + length;
  return size >= whole ? whole : 0;
}

std::vector<std::uint8_t> Reply(const std::uint8_t* request, std::size_t size, Tables& tables) {
  const std::uint8_t function = request[kFunctionAt];
  const bool many = function == kWriteCoils || function == kWriteRegisters;
  const std::size_t least = kFunctionAt + kFixedPdu + (many ? 1 : 0);
  const bool known = (function >= kReadCoils && function <= kWriteRegister) || many;
  if (!known) return Exception(request, kIllegalFunction);
  if (size < least || (!many && size != least)) return Exception(request, kIllegalValue);
  switch (function) {
    case kReadCoils: return ReadBits(request, tables.Coils);
    case kReadDiscrete: return ReadBits(request, tables.Discrete);
    case kReadHolding: return ReadRegisters(request, tables.Holding);
    case kReadInput: return ReadRegisters(request, tables.Input);
    case kWriteCoil:
    case kWriteRegister: return WriteOne(request, size, tables);
    default: return WriteMany(request, size, tables);
  }
}

}  // namespace softplc
