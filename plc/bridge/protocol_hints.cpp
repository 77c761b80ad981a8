#include "protocol_hints.h"

namespace ostrel::bridge {

namespace {

// TPKT: version 3, a reserved 0, the length (at least a TPDU's 3 bytes
// behind the 4 of the header); then the TPDU's length indicator and code.
constexpr std::uint8_t kTpktVersion = 3;
constexpr std::size_t kLeastTpkt = 7;
constexpr std::size_t kTpktHeader = 4;
constexpr std::uint8_t kTpduKindMask = 0xF0;
// The TPDU codes a PLC sends: connection confirm, disconnect request, data,
// TPDU error (each in the upper four bits).
constexpr std::uint8_t kTpduCodes[] = {0xD0, 0x80, 0xF0, 0x70};
// A Modbus/TCP header's protocol id, at bytes 2 and 3.
constexpr std::size_t kModbusProtocolIdAt = 2;

}  // namespace

bool LooksLikeS7Frame(const std::uint8_t* header, std::size_t size) noexcept {
  if (size < kLeastTpkt || header[0] != kTpktVersion || header[1] != 0) return false;
  const std::size_t length = std::size_t{header[2]} << 8 | header[3];
  const std::size_t indicator = header[kTpktHeader];
  if (length < kLeastTpkt || indicator < 2 || indicator > length - kTpktHeader - 1) return false;
  const std::uint8_t code = header[kTpktHeader + 1] & kTpduKindMask;
  for (std::uint8_t known : kTpduCodes) {
    if (code == known) return true;
  }
  return false;
}

bool LooksLikeModbusFrame(const std::uint8_t* header, std::size_t size) noexcept {
  return size >= kModbusProtocolIdAt + 2 && header[kModbusProtocolIdAt] == 0 && header[kModbusProtocolIdAt + 1] == 0;
}

// The names are those of the protocols' Protocol= values (a test holds them to it).
const char* const kLooksLikeS7Hint = "the answer is an ISO-on-TCP packet: this looks like an S7 PLC: set Protocol=S7";
const char* const kLooksLikeModbusHint =
    "the answer begins like a Modbus/TCP header: this looks like a Modbus PLC: set Protocol=ModbusTcp";

}  // namespace ostrel::bridge
