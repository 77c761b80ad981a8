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

std::string FileSource::Failure() const {
  if (failedTo_ == nullptr) return {};
  return std::string("cannot ") + failedTo_ + " it (" + std::strerror(error_) + ")";
}

}  // namespace ostrel::bridge
