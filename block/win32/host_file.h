#pragma once
// The host's system file as the block sees it: the handle in the low 16 bits
// of a 32-bit slot, read and written with _lread and _lwrite at whatever
// position the host left it. The host opens, positions and closes the file.
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "read_ahead.h"
#include "system_file.h"

namespace ostrel {

// The handle the host passed; the slot's high 16 bits carry nothing.
HFILE HostFileOf(std::uint32_t slot) noexcept;

// Byte by byte: what works on any handle, a pipe included.
class HostFileSource final : public ByteSource {
 public:
  explicit HostFileSource(HFILE file) noexcept : file_(file) {}
  // The end of the file and a failed read both end the section.
  bool ReadByte(unsigned char& byte) override;

 private:
  HFILE file_;
};

// Whether the block may read ahead in the file and move back: only a disk
// file whose position _llseek can tell. A pipe, a console or a device
// would lose the bytes read ahead, or cannot say where it is.
bool CanReadAhead(HFILE file) noexcept;

// A disk file in blocks, for ReadAheadSource.
class HostDiskFile final : public SeekableFile {
 public:
  explicit HostDiskFile(HFILE file) noexcept : file_(file) {}
  std::size_t Read(unsigned char* bytes, std::size_t count) override;
  void MoveBack(std::size_t count) noexcept override;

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
