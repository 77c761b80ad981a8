#pragma once
// What a Modbus exception code means, in the words the log gives it:
// "illegal data address (Modbus exception 2, 0x02)".
#include <cstdint>
#include <string>

namespace ostrel::bridge {

// The code an exception reply without one (code 0, which the protocol does
// not define) is kept as, so that 0 still means "answered".
constexpr std::uint16_t kModbusCodelessException = 0x100;

std::string DescribeModbusCode(std::uint16_t code);

}  // namespace ostrel::bridge
