#pragma once
// Where a recording's bytes come from when it is read: a file, read forward
// in pieces (a recording may be far larger than the memory a 32-bit process
// can spare), or memory (tests, the fuzz target). Reading only goes forward;
// a replay that starts again rewinds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ostrel::bridge {

class RecordingSource {
 public:
  virtual ~RecordingSource() = default;
  // Up to size bytes into out; fewer only at the end or on a failure (Failure() says).
  virtual std::size_t Read(std::uint8_t* out, std::size_t size) noexcept = 0;
  // Back to the first byte; false (and Failure() set) when that fails.
  virtual bool Rewind() noexcept = 0;
  // The last up to size bytes of the file into out (how many in got); the
  // position is then anywhere: Rewind before reading on. False when it cannot.
  virtual bool ReadTail(std::uint8_t* out, std::size_t size, std::size_t& got) noexcept = 0;
  // Whether a read, rewind or open failed, and why; empty when none did.
  virtual bool Failed() const noexcept = 0;
  virtual std::string Failure() const = 0;
};

class MemorySource final : public RecordingSource {
 public:
  // bytes must outlive the source.
  explicit MemorySource(const std::vector<std::uint8_t>& bytes) : data_(bytes.data()), size_(bytes.size()) {}
  MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::size_t Read(std::uint8_t* out, std::size_t size) noexcept override;
  bool Rewind() noexcept override {
    at_ = 0;
    return true;
  }
  bool ReadTail(std::uint8_t* out, std::size_t size, std::size_t& got) noexcept override;
  bool Failed() const noexcept override { return false; }
  std::string Failure() const override { return {}; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

class FileSource final : public RecordingSource {
 public:
  FileSource() = default;
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  // Opens path for reading; false with Failure() saying why.
  bool Open(const std::string& path);
  std::size_t Read(std::uint8_t* out, std::size_t size) noexcept override;
  bool Rewind() noexcept override;
  bool ReadTail(std::uint8_t* out, std::size_t size, std::size_t& got) noexcept override;
  bool Failed() const noexcept override { return failedTo_ != nullptr; }
  std::string Failure() const override;

 private:
  std::FILE* file_ = nullptr;
  const char* failedTo_ = nullptr;  // what failed: "open", "read", "go back in"; null: nothing
  int error_ = 0;                   // its errno
};

}  // namespace ostrel::bridge
