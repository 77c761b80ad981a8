#pragma once
// The host's per-block record. It is packed: the block knows two 32-bit
// fields at odd offsets and reaches them byte-wise; every other byte is the host's.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ostrel {

namespace block_record {
constexpr std::size_t kUserDataOffset = 5571;    // 32-bit pointer to the TUserData
constexpr std::size_t kHostWindowOffset = 5579;  // 32-bit handle of the host's main window
constexpr std::size_t kFieldSize = 4;
// Bytes a record must span for the block to reach both fields.
constexpr std::size_t kKnownSize = kHostWindowOffset + kFieldSize;
}  // namespace block_record

inline std::uint32_t ReadRecordField(const void* record, std::size_t offset) noexcept {
  std::uint32_t value;
  std::memcpy(&value, static_cast<const unsigned char*>(record) + offset, sizeof value);
  return value;
}

inline void WriteRecordField(void* record, std::size_t offset, std::uint32_t value) noexcept {
  std::memcpy(static_cast<unsigned char*>(record) + offset, &value, sizeof value);
}

}  // namespace ostrel
