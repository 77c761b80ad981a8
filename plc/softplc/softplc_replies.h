#pragma once
// Answers to a read of holding registers (function 3), built by hand so that
// they can be wrong in exactly one way. Right answers are softplc_modbus.h's.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "softplc_commands.h"

namespace softplc {

// The request as the soft PLC received it: MBAP header, function, first register, quantity.
struct ReadQuery {
  std::uint16_t TransactionId = 0;
  std::uint8_t UnitId = 0;
  std::uint16_t First = 0;
  std::uint16_t Quantity = 0;
};

constexpr std::size_t kReadQuerySize = 12;
constexpr std::uint8_t kReadHoldingRegisters = 3;

// The function of a read request (1 to 4), or 0 when bytes hold none.
std::uint8_t ReadFunctionOf(const std::uint8_t* bytes, std::size_t size);

// The exception answer with code to the request in bytes (a read, see ReadFunctionOf).
std::vector<std::uint8_t> ExceptionAnswer(const std::uint8_t* bytes, std::uint8_t code);

// False unless bytes hold a complete read of holding registers.
bool ReadQueryOf(const std::uint8_t* bytes, std::size_t size, ReadQuery& query);

// The answer of kind to query, registers taken from table (count entries;
// registers outside it read as 0). For Split and Truncated: the whole right
// answer, which the server sends in pieces or in part.
std::vector<std::uint8_t> FaultyAnswer(FaultKind kind, const ReadQuery& query, const std::uint16_t* table,
                                       std::size_t count);

}  // namespace softplc
