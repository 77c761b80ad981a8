#pragma once
// The values the independent server (pymodbus_peer.py) holds in its four
// tables; the Python side computes the same formulas.
#include <cstdint>

namespace bridge_test {

inline std::uint16_t PeerHolding(int n) { return static_cast<std::uint16_t>((n * 1237 + 5) & 0xFFFF); }
inline std::uint16_t PeerInput(int n) { return static_cast<std::uint16_t>(40000 - 3 * n); }
inline bool PeerCoil(int n) { return n % 3 == 0; }
inline bool PeerDiscrete(int n) { return n % 4 == 1 || n % 7 == 0; }

}  // namespace bridge_test
