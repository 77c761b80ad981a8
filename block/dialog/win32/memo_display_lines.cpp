#include "memo_display_lines.h"

#include <algorithm>
#include <cstring>

namespace ostrel {

namespace {

// EM_GETLINE takes the buffer's size in its first WORD and does not end the
// line with a NUL: the result is the number of characters copied.
std::string DisplayLine(HWND memo, int index) {
  const LRESULT start = SendMessageA(memo, EM_LINEINDEX, static_cast<WPARAM>(index), 0);
  if (start < 0) return {};
  const LRESULT length = SendMessageA(memo, EM_LINELENGTH, static_cast<WPARAM>(start), 0);
  const WORD capacity = static_cast<WORD>(std::clamp<LRESULT>(length, sizeof(WORD), 0xFFFF));
  std::string buffer(capacity, '\0');
  std::memcpy(buffer.data(), &capacity, sizeof capacity);
  const LRESULT copied = SendMessageA(memo, EM_GETLINE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer.data()));
  buffer.resize(static_cast<std::size_t>(std::clamp<LRESULT>(copied, 0, std::min<LRESULT>(length, capacity))));
  return buffer;
}

}  // namespace

std::vector<std::string> MemoDisplayLines(HWND memo) {
  const LRESULT count = SendMessageA(memo, EM_GETLINECOUNT, 0, 0);
  std::vector<std::string> lines;
  lines.reserve(static_cast<std::size_t>(std::max<LRESULT>(count, 0)));
  for (int i = 0; i < count; ++i) lines.push_back(DisplayLine(memo, i));
  return lines;
}

}  // namespace ostrel
