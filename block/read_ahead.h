#pragma once
// Reading a section in blocks instead of byte by byte, on a file whose
// position can be moved back. The section has no length of its own, so the
// reader cannot know how far to read; it reads a block ahead and, when it is
// done, moves the position back over what it did not take. The next block's
// reader then finds the file exactly where a byte-by-byte reader would
// have left it.
#include <cstddef>

#include "system_file.h"

namespace ostrel {

// A file that can be read in blocks and whose position can be moved back.
class SeekableFile {
 public:
  // Reads up to count bytes at the position and moves it on by as many.
  // Returns how many came: 0 at the end of the file or on an error.
  virtual std::size_t Read(unsigned char* bytes, std::size_t count) = 0;
  // Moves the position back by count bytes, which were read before.
  virtual void MoveBack(std::size_t count) noexcept = 0;

 protected:
  ~SeekableFile() = default;
};

namespace read_ahead {
// Large enough for a section of fifty usual lines in one read.
constexpr std::size_t kBlockSize = 1024;
}  // namespace read_ahead

// Hands out a file's bytes one at a time from blocks read ahead. The bytes
// read ahead but not handed out go back to the file when the source ends,
// however its reader ended (an exception included).
class ReadAheadSource final : public ByteSource {
 public:
  explicit ReadAheadSource(SeekableFile& file) noexcept : file_(file) {}
  ~ReadAheadSource() { GiveBackUnread(); }
  ReadAheadSource(const ReadAheadSource&) = delete;
  ReadAheadSource& operator=(const ReadAheadSource&) = delete;

  bool ReadByte(unsigned char& byte) override {
    if (next_ == filled_ && !Refill()) return false;
    byte = block_[next_++];
    return true;
  }

  // Moves the file back behind the last byte handed out.
  void GiveBackUnread() noexcept;

 private:
  bool Refill();

  SeekableFile& file_;
  unsigned char block_[read_ahead::kBlockSize];
  std::size_t filled_ = 0;  // bytes of block_ that came from the file
  std::size_t next_ = 0;    // the next byte to hand out
};

}  // namespace ostrel
