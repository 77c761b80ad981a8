#pragma once
// CRC-32 as zip and PNG compute it (reflected polynomial 0xEDB88320, initial
// and final value all ones), so any common tool can check a record by hand.
#include <cstddef>
#include <cstdint>

namespace ostrel::bridge {

// The CRC of bytes, continued from crc (0 for the start of a message).
std::uint32_t Crc32(const std::uint8_t* bytes, std::size_t size, std::uint32_t crc = 0) noexcept;

}  // namespace ostrel::bridge
