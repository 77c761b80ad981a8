#pragma once
// The block's section of the host's system file: a count line, then that many
// address lines, every line ended by CR LF.
//
//   2\r\n
//   0\r\n
//   W2 // speed\r\n
//
// The section has no length of its own: a reader knows where it ends only
// from the count, so every read consumes exactly the lines of its section and
// the next block's reader starts right behind it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "user_data.h"

namespace ostrel {

// Where the bytes of a section come from. Returns false at the end of the
// file (or on an error, which reads the same): nothing more will come.
class ByteSource {
 public:
  virtual bool ReadByte(unsigned char& byte) = 0;

 protected:
  ~ByteSource() = default;
};

// Where the bytes of a section go. A failed write cannot be reported to
// anyone, so it is not reported at all.
class ByteSink {
 public:
  virtual void Write(const char* bytes, std::size_t count) = 0;

 protected:
  ~ByteSink() = default;
};

namespace system_file {

// Every line passes a line buffer of this size in the suite's readers.
constexpr std::size_t kLineBufferSize = 1001;
// What such a buffer holds of a line's text besides CR and LF.
constexpr std::size_t kMaxLineLength = kLineBufferSize - 2;

constexpr char kCr = '\r';
constexpr char kLf = '\n';

}  // namespace system_file

// How a line read from the system file ended.
enum class SystemLineEnd {
  CrLf,     // the normal case: the line and its CR LF are consumed
  FileEnd,  // the file ended inside the line: what came is the line
  NoLine,   // the file ended before the line's first byte
};

// Reads one byte at a time up to and including the first CR LF. The line is
// every byte before that CR, cut at the first NUL (the bytes after it are
// consumed and dropped) and at kMaxLineLength characters (the rest, up to the
// CR LF, is consumed and dropped). A CR not followed by LF stays in the line.
// Never reads past the CR LF. With NoLine, line is left as it was.
SystemLineEnd ReadSystemLine(ByteSource& source, std::string& line);

// The count line's text: decimal, "-" for negatives, no leading zeros.
std::string FormatSystemCount(std::int32_t count);

// The part of a stored line that is written: what a reader gets back when it
// reads the line. It ends before the first NUL or CR LF (either would end or
// cut the line on reading, and a CR LF would turn the rest into a line of its
// own and shift every later line of the model), and holds at most
// kMaxLineLength characters.
std::string_view WritableSystemLine(std::string_view line) noexcept;

// Writes the count (cut to 0..kMaxAddressLines) and that many lines, each
// line in one Write with its CR LF. Allocates nothing.
void WriteSection(const TUserData& user, ByteSink& sink);

// Reads a section into user:
//   - a count line that does not convert by the integer rule (no trimming)
//     leaves user unchanged; only that line is consumed;
//   - a negative count gives Count 0 and consumes no address lines;
//   - a count above kMaxAddressLines keeps the first kMaxAddressLines lines
//     and consumes the others;
//   - the file ending early ends the read: the lines read until then (a
//     last one without CR LF included) are kept and Count is their number.
// Addresses from the new Count on keep their older text.
void ReadSection(ByteSource& source, TUserData& user);

}  // namespace ostrel
