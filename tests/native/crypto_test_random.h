#pragma once
// A RandomSource for the security tests: a fixed sequence, so that a failure
// repeats, or none at all, as a system without a generator would give.
#include <cstdint>
#include <string>
#include <vector>

#include "user_token_crypto.h"

namespace ostrel::bridge::crypto::testing {

class FixedRandom final : public RandomSource {
 public:
  explicit FixedRandom(unsigned start = 1, bool works = true) : next_(start), works_(works) {}
  bool Fill(std::uint8_t* bytes, std::size_t size) noexcept override {
    if (!works_) return false;
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(next_++ * 167 + 13);
    return true;
  }

 private:
  unsigned next_;
  bool works_;
};

inline std::vector<std::uint8_t> FromHex(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

inline std::vector<std::uint8_t> Counting(std::size_t size, std::uint8_t first = 0) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

}  // namespace ostrel::bridge::crypto::testing
