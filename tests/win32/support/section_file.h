#pragma once
// A host's system file on disk for tests of WriteToFile and ReadFromFile:
// a temporary file with given bytes, opened the way the host hands it over
// (an _lopen handle whose low 16 bits are what the block receives).
#include <windows.h>

#include <cstdint>
#include <string>

namespace ostrel_test {

class SectionFile {
 public:
  explicit SectionFile(const std::string& bytes = std::string());
  ~SectionFile();
  SectionFile(const SectionFile&) = delete;
  SectionFile& operator=(const SectionFile&) = delete;

  // Opens the file (OF_READ, OF_WRITE or OF_READWRITE), closing a handle
  // still open; returns the handle as the host's 32-bit slot.
  std::uint32_t Open(int mode);
  void Close();
  // The open handle's position, from _llseek.
  long Position() const;
  void SeekToEnd() const;
  void Rewind() const;
  std::string Contents() const;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  HFILE handle_ = HFILE_ERROR;
};

}  // namespace ostrel_test
