#include "crc32.h"

#include <array>

namespace ostrel::bridge {
namespace {

constexpr std::uint32_t kReflectedPolynomial = 0xEDB88320u;
constexpr std::uint32_t kAllOnes = 0xFFFFFFFFu;
constexpr int kBitsPerByte = 8;
constexpr std::size_t kByteValues = 256;

constexpr std::array<std::uint32_t, kByteValues> MakeTable() {
  std::array<std::uint32_t, kByteValues> table{};
  for (std::uint32_t value = 0; value < kByteValues; ++value) {
    std::uint32_t crc = value;
    for (int bit = 0; bit < kBitsPerByte; ++bit) crc = (crc & 1u) ? (crc >> 1) ^ kReflectedPolynomial : crc >> 1;
    table[value] = crc;
  }
  return table;
}

constexpr std::array<std::uint32_t, kByteValues> kTable = MakeTable();

}  // namespace

std::uint32_t Crc32(const std::uint8_t* bytes, std::size_t size, std::uint32_t crc) noexcept {
  crc ^= kAllOnes;
  for (std::size_t k = 0; k < size; ++k) crc = kTable[(crc ^ bytes[k]) & 0xFFu] ^ (crc >> kBitsPerByte);
  return crc ^ kAllOnes;
}

}  // namespace ostrel::bridge
