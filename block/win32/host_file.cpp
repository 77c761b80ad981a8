#include "host_file.h"

namespace ostrel {

namespace {
constexpr std::uint32_t kHandleBits = 0xFFFF;
}

HFILE HostFileOf(std::uint32_t slot) noexcept { return static_cast<HFILE>(slot & kHandleBits); }

bool HostFileSource::ReadByte(unsigned char& byte) {
  // _lread gives 0 at the end and HFILE_ERROR on a failure: only one byte counts.
  return _lread(file_, &byte, 1) == 1;
}

// The host cannot be told of a failed write, so its result is not looked at.
void HostFileSink::Write(const char* bytes, std::size_t count) {
  _lwrite(file_, bytes, static_cast<UINT>(count));
}

}  // namespace ostrel
