#pragma once
// How a PLC's refusal code is written wherever the bridge shows it: the
// number as a W line of the status record reads the word (a signed 16-bit
// value) and the word in hex, so that the log, the guide and the model's
// lines can be matched at a glance ("10, 0x0A"; "-32508, 0x8104").
#include <cstdint>
#include <string>

namespace ostrel::bridge {

std::string CodeNumbers(std::uint16_t code);

}  // namespace ostrel::bridge
