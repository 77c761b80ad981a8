#pragma once
// What an S7 refusal code means, in the words the log gives it: an item's
// return code (below 256: "the object does not exist (S7 code 10, 0x0A)"),
// or the error class (high byte) and code with which the PLC refused a
// whole request ("... (S7 code -32508, 0x8104)", as a W line shows the word).
#include <cstdint>
#include <string>

namespace ostrel::bridge::s7 {

std::string DescribeS7Code(std::uint16_t code);

}  // namespace ostrel::bridge::s7
