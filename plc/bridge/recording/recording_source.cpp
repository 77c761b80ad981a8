#include "recording_source.h"

#include <cerrno>
#include <cstring>

namespace ostrel::bridge {

std::size_t MemorySource::Read(std::uint8_t* out, std::size_t size) noexcept {
  const std::size_t taken = size < size_ - at_ ? size : size_ - at_;
  if (taken > 0) std::memcpy(out, data_ + at_, taken);
  at_ += taken;
  return taken;
}

bool MemorySource::ReadTail(std::uint8_t* out, std::size_t size, std::size_t& got) noexcept {
  got = size < size_ ? size : size_;
  if (got > 0) std::memcpy(out, data_ + size_ - got, got);
  return true;
}

namespace {

// A file's size and a seek from its end, past 2 GiB too (RecordMaxMiB goes far beyond).
bool SeekBack(std::FILE* file, std::size_t back, std::size_t& got) {
#ifdef _WIN32
  if (_fseeki64(file, 0, SEEK_END) != 0) return false;
  const long long size = _ftelli64(file);
  got = size < static_cast<long long>(back) ? static_cast<std::size_t>(size) : back;
  return size >= 0 && _fseeki64(file, -static_cast<long long>(got), SEEK_END) == 0;
#else
  if (fseeko(file, 0, SEEK_END) != 0) return false;
  const off_t size = ftello(file);
  got = size < static_cast<off_t>(back) ? static_cast<std::size_t>(size) : back;
  return size >= 0 && fseeko(file, -static_cast<off_t>(got), SEEK_END) == 0;
#endif
}

}  // namespace

FileSource::~FileSource() {
  if (file_ != nullptr) std::fclose(file_);
}

bool FileSource::Open(const std::string& path) {
  if (file_ != nullptr) std::fclose(file_);
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ != nullptr) return true;
  failedTo_ = "open";
  error_ = errno;
  return false;
}

std::size_t FileSource::Read(std::uint8_t* out, std::size_t size) noexcept {
  if (file_ == nullptr) return 0;
  const std::size_t taken = std::fread(out, 1, size, file_);
  if (taken < size && std::ferror(file_) != 0) {
    failedTo_ = "read";
    error_ = errno;
  }
  return taken;
}

bool FileSource::Rewind() noexcept {
  if (file_ != nullptr && std::fseek(file_, 0, SEEK_SET) == 0) {
    std::clearerr(file_);
    failedTo_ = nullptr;
    return true;
  }
  failedTo_ = "go back in";
  error_ = errno;
  return false;
}

bool FileSource::ReadTail(std::uint8_t* out, std::size_t size, std::size_t& got) noexcept {
  got = 0;
  if (file_ == nullptr) return false;
  std::size_t want = 0;
  if (!SeekBack(file_, size, want)) return false;
  got = std::fread(out, 1, want, file_);
  return got == want;
}

std::string FileSource::Failure() const {
  if (failedTo_ == nullptr) return {};
  return std::string("cannot ") + failedTo_ + " it (" + std::strerror(error_) + ")";
}

}  // namespace ostrel::bridge
