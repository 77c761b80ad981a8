#pragma once
// Answers that show the bridge speaks the wrong protocol to its PLC: a
// Modbus/TCP request answered with an ISO-on-TCP packet means an S7 PLC, an
// S7 request answered with a Modbus/TCP header a Modbus one. Each protocol
// asks with the header bytes its framing could not take, and the log gives
// the user the setting to change.
#include <cstddef>
#include <cstdint>

namespace ostrel::bridge {

// The first bytes of a frame (at least 7) begin a TPKT packet with an
// ISO 8073 TPDU in it.
bool LooksLikeS7Frame(const std::uint8_t* header, std::size_t size) noexcept;
// The first bytes of a frame (at least 4) begin a Modbus/TCP header: its
// protocol id 0 stands where a TPKT packet has its length, never 0.
bool LooksLikeModbusFrame(const std::uint8_t* header, std::size_t size) noexcept;

extern const char* const kLooksLikeS7Hint;
extern const char* const kLooksLikeModbusHint;

}  // namespace ostrel::bridge
