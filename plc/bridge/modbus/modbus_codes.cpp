#include "modbus_codes.h"

#include "refusal_code.h"

namespace ostrel::bridge {

namespace {

// The exception codes of the Modbus application protocol.
const char* MeaningOf(std::uint16_t code) {
  switch (code) {
    case 0x01: return "illegal function: the device does not serve this table";
    case 0x02: return "illegal data address";
    case 0x03: return "illegal data value";
    case 0x04: return "server device failure";
    case 0x05: return "acknowledge: the device takes long to serve the request";
    case 0x06: return "server device busy";
    case 0x08: return "memory parity error";
    case 0x0A: return "gateway path unavailable";
    case 0x0B: return "gateway target device failed to respond";
    case kModbusCodelessException: return "an exception reply without a code";
    default: break;
  }
  return "an exception code Modbus does not define";
}

}  // namespace

std::string DescribeModbusCode(std::uint16_t code) {
  return std::string(MeaningOf(code)) + " (Modbus exception " + CodeNumbers(code) + ")";
}

}  // namespace ostrel::bridge
