#pragma once
// Files as the host hands them to a block: opened with _lopen or _lcreat,
// the HFILE passed in the 32-bit slot of WriteToFile and ReadFromFile.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace blockhost {

class HostFile {
 public:
  // Throws Failure(kUnreadableFile) when the file cannot be opened.
  static HostFile OpenForReading(const std::string& path);
  // Creates or empties the file, open for writing and reading; throws Failure(kUnwritableFile).
  static HostFile Create(const std::string& path);

  HostFile(HostFile&& other) noexcept;
  HostFile& operator=(HostFile&&) = delete;
  ~HostFile();

  std::uint32_t Slot() const { return static_cast<std::uint32_t>(handle_); }
  long Position() const;
  long Size() const;
  void Rewind();
  // Throws Failure(kUnwritableFile) when not every byte was written.
  void Write(std::string_view bytes);
  // Throws Failure(kUnwritableFile) when the system reports a failure on closing.
  void Close();

 private:
  HostFile(HFILE handle, std::string path) : handle_(handle), path_(std::move(path)) {}

  HFILE handle_;
  std::string path_;
};

// A whole input file (an image, a writes trace); throws Failure(kUnreadableFile) with the system's reason.
std::string ReadInputFile(const std::string& path);
// The first bytes of a file, at most most of them (a recording's header);
// false with the system's reason in why when it cannot be read.
bool ReadFilePrefix(const std::string& path, std::size_t most, std::string& bytes, std::string& why);

// A model is written beside itself under a temporary name and then moved over
// the old one, so that a failed write never leaves a half-written model.
std::string ReplacementPathFor(const std::string& path);
// Throws Failure(kUnwritableFile); the replacement is deleted on failure.
void ReplaceWith(const std::string& replacement, const std::string& path);

// A new empty file in the temporary folder, deleted with this object.
class TemporaryFile {
 public:
  // Throws Failure(kUnwritableFile).
  TemporaryFile();
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace blockhost
