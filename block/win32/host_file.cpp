#include "host_file.h"

namespace ostrel {

namespace {
constexpr std::uint32_t kHandleBits = 0xFFFF;

// _lread's HFILE is the Win32 file handle itself.
HANDLE HandleOf(HFILE file) noexcept { return reinterpret_cast<HANDLE>(static_cast<INT_PTR>(file)); }
}  // namespace

HFILE HostFileOf(std::uint32_t slot) noexcept { return static_cast<HFILE>(slot & kHandleBits); }

bool HostFileSource::ReadByte(unsigned char& byte) {
  // _lread gives 0 at the end and HFILE_ERROR on a failure: only one byte counts.
  return _lread(file_, &byte, 1) == 1;
}

bool CanReadAhead(HFILE file) noexcept {
  if (GetFileType(HandleOf(file)) != FILE_TYPE_DISK) return false;
  return _llseek(file, 0, FILE_CURRENT) != HFILE_ERROR;
}

std::size_t HostDiskFile::Read(unsigned char* bytes, std::size_t count) {
  const UINT got = _lread(file_, bytes, static_cast<UINT>(count));
  // HFILE_ERROR reads as nothing, as at the end of the file.
  return got == static_cast<UINT>(HFILE_ERROR) ? 0 : got;
}

// count is at most one block, so it fits a LONG.
void HostDiskFile::MoveBack(std::size_t count) noexcept {
  _llseek(file_, -static_cast<LONG>(count), FILE_CURRENT);
}

// The host cannot be told of a failed write, so its result is not looked at.
void HostFileSink::Write(const char* bytes, std::size_t count) {
  _lwrite(file_, bytes, static_cast<UINT>(count));
}

}  // namespace ostrel
