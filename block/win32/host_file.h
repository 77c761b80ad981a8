#pragma once
// The host's system file as the block sees it: the handle in the low 16 bits
// of a 32-bit slot, read and written with _lread and _lwrite at whatever
// position the host left it. The host opens, positions and closes the file.
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "system_file.h"

namespace ostrel {

// The handle the host passed; the slot's high 16 bits carry nothing.
HFILE HostFileOf(std::uint32_t slot) noexcept;

class HostFileSource final : public ByteSource {
 public:
  explicit HostFileSource(std::uint32_t slot) noexcept : file_(HostFileOf(slot)) {}
  // The end of the file and a failed read both end the section.
  bool ReadByte(unsigned char& byte) override;

 private:
  HFILE file_;
};

class HostFileSink final : public ByteSink {
 public:
  explicit HostFileSink(std::uint32_t slot) noexcept : file_(HostFileOf(slot)) {}
  void Write(const char* bytes, std::size_t count) override;

 private:
  HFILE file_;
};

}  // namespace ostrel
