#include "system_file.h"

#include <cstring>

#include "integer_rule.h"

namespace ostrel {

namespace {

using system_file::kCr;
using system_file::kLf;
using system_file::kLineBufferSize;
using system_file::kMaxLineLength;

// Collects a line's text as its bytes come: stops keeping bytes at the first
// NUL or when the buffer is full, but goes on taking them.
class LineText {
 public:
  void Take(unsigned char byte) noexcept {
    if (cut_) return;
    if (byte == 0 || length_ == kMaxLineLength) {
      cut_ = true;
      return;
    }
    text_[length_++] = static_cast<char>(byte);
  }
  std::string_view View() const noexcept { return {text_, length_}; }

 private:
  char text_[kMaxLineLength];
  std::size_t length_ = 0;
  bool cut_ = false;
};

// The count's digits, written backwards from the end of buffer; returns the
// first character. Works on the magnitude as unsigned so that the smallest
// int32 has one too.
constexpr std::size_t kCountBufferSize = 12;  // "-2147483648" and a spare

char* FormatCountInto(std::int32_t count, char (&buffer)[kCountBufferSize]) noexcept {
  char* first = buffer + kCountBufferSize;
  std::uint32_t magnitude = count < 0 ? 0u - static_cast<std::uint32_t>(count) : static_cast<std::uint32_t>(count);
  do {
    *--first = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (count < 0) *--first = '-';
  return first;
}

// One line and its CR LF in one write, as the suite's writers do. text is
// never longer than kMaxLineLength: WritableSystemLine or a count.
static_assert(kMaxLineLength + 2 <= kLineBufferSize, "a line and its CR LF fit the buffer");

void WriteLine(std::string_view text, ByteSink& sink) {
  char buffer[kLineBufferSize];
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = kCr;
  buffer[text.size() + 1] = kLf;
  sink.Write(buffer, text.size() + 2);
}

// Lines of a section that user has no room for: consumed so that the next
// reader starts behind the section; the file's end ends them too.
void SkipLines(ByteSource& source, std::int32_t count) {
  std::string dropped;
  for (std::int32_t i = 0; i < count; ++i) {
    if (ReadSystemLine(source, dropped) != SystemLineEnd::CrLf) return;
  }
}

}  // namespace

SystemLineEnd ReadSystemLine(ByteSource& source, std::string& line) {
  LineText text;
  bool anyByte = false;
  // A CR is held back until the next byte shows whether it ends the line.
  bool heldCr = false;
  SystemLineEnd end = SystemLineEnd::CrLf;
  for (;;) {
    unsigned char byte = 0;
    if (!source.ReadByte(byte)) {
      if (heldCr) text.Take(kCr);
      end = anyByte ? SystemLineEnd::FileEnd : SystemLineEnd::NoLine;
      break;
    }
    anyByte = true;
    if (heldCr) {
      if (byte == kLf) break;
      text.Take(kCr);
    }
    heldCr = byte == kCr;
    if (!heldCr) text.Take(byte);
  }
  if (end != SystemLineEnd::NoLine) line.assign(text.View());
  return end;
}

std::string FormatSystemCount(std::int32_t count) {
  char buffer[kCountBufferSize];
  const char* first = FormatCountInto(count, buffer);
  return std::string(first, static_cast<std::size_t>(buffer + kCountBufferSize - first));
}

std::string_view WritableSystemLine(std::string_view line) noexcept {
  std::size_t length = 0;
  while (length < line.size() && length < kMaxLineLength) {
    const char c = line[length];
    if (c == '\0') break;
    if (c == kCr && length + 1 < line.size() && line[length + 1] == kLf) break;
    ++length;
  }
  return line.substr(0, length);
}

void WriteSection(const TUserData& user, ByteSink& sink) {
  const std::int32_t count = ClampCount(user.Count);
  char buffer[kCountBufferSize];
  const char* first = FormatCountInto(count, buffer);
  WriteLine(std::string_view(first, static_cast<std::size_t>(buffer + kCountBufferSize - first)), sink);
  for (std::int32_t i = 0; i < count; ++i) WriteLine(WritableSystemLine(user.Addresses[i]), sink);
}

void ReadSection(ByteSource& source, TUserData& user) {
  std::string countLine;
  const SystemLineEnd countEnd = ReadSystemLine(source, countLine);
  std::int32_t count = 0;
  if (!hx::TryConvertInteger(std::string_view(countLine), count)) return;
  // Count follows the lines as they are stored, so that it never covers a
  // line that did not come from this section, however the read ends.
  user.Count = 0;
  if (count <= 0 || countEnd != SystemLineEnd::CrLf) return;
  const std::int32_t kept = ClampCount(count);
  for (std::int32_t i = 0; i < kept; ++i) {
    const SystemLineEnd end = ReadSystemLine(source, user.Addresses[i]);
    if (end == SystemLineEnd::NoLine) return;
    user.Count = i + 1;
    if (end == SystemLineEnd::FileEnd) return;
  }
  SkipLines(source, count - kept);
}

}  // namespace ostrel
