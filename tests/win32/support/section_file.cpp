/*
 * Puts the given bytes in a temporary file, lends it out through one _lopen handle at a time, and
 * deletes it on destruction.
 */
#include "section_file.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace ostrel_test {

namespace {
std::string TemporaryFileName() {
  char folder[MAX_PATH];
  char path[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  // With 0 as its number, GetTempFileNameA picks an unused name and creates the empty file, which
  // reserves it.
  GetTempFileNameA(folder, "osl", 0, path);
  return path;
}
}  // namespace

SectionFile::SectionFile(const std::string& bytes) : path_(TemporaryFileName()) {
  // The unnamed stream closes at the end of this statement, so the bytes are on file before Open.
  std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes;
}

SectionFile::~SectionFile() {
  // Windows will not delete a file while this handle holds it.
  Close();
  DeleteFileA(path_.c_str());
}

std::uint32_t SectionFile::Open(int mode) {
  Close();
  handle_ = _lopen(path_.c_str(), mode);
  return static_cast<std::uint32_t>(handle_);
}

void SectionFile::Close() {
  if (handle_ != HFILE_ERROR) _lclose(handle_);
  handle_ = HFILE_ERROR;
}

long SectionFile::Position() const { return _llseek(handle_, 0, FILE_CURRENT); }

void SectionFile::SeekToEnd() const { _llseek(handle_, 0, FILE_END); }

void SectionFile::Rewind() const { _llseek(handle_, 0, FILE_BEGIN); }

std::string SectionFile::Contents() const {
  std::ifstream file(path_, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace ostrel_test
