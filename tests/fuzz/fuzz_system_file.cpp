// The system file's section reader over any bytes, as the block reads it:
// in blocks read ahead from a file whose position moves back. It must stop
// at the end of the input, keep Count within 0..kMaxAddressLines, take
// exactly the lines that a plain scan of the input assigns to the section,
// and leave the file exactly behind the section for the next block.
// One read of the input a run: a byte-wise read is the same ReadSection on
// another ByteSource, and reading the input twice found nothing the one read
// does not, at half the speed. The writer has a target of its own
// (fuzz_system_file_write), on any lines, not only those a read can give.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "read_ahead.h"
#include "reference_rules.h"
#include "system_file.h"
#include "user_data.h"

namespace {

[[noreturn]] void Fail(const char* what, long long production, long long expected) {
  std::fprintf(stderr, "system file section: %s: production %lld, reference %lld\n", what, production, expected);
  std::abort();
}

// The plain scan: lines end at the first CR LF; the file's end ends a line
// too, and a line that would start at the end is no line.
struct ScannedLine {
  std::string text;       // what a reader keeps: up to the first NUL, at most 999 characters
  std::size_t next = 0;   // where the next line starts
  bool endedByCrLf = false;
};

bool ScanLine(const std::string& input, std::size_t from, ScannedLine& line) {
  if (from >= input.size()) return false;
  const std::size_t crlf = input.find("\r\n", from);
  std::string bytes;
  if (crlf == std::string::npos) {
    bytes = input.substr(from);
    line.next = input.size();
    line.endedByCrLf = false;
  } else {
    bytes = input.substr(from, crlf - from);
    line.next = crlf + 2;
    line.endedByCrLf = true;
  }
  const std::size_t nul = bytes.find('\0');
  if (nul != std::string::npos) bytes.erase(nul);
  if (bytes.size() > 999) bytes.erase(999);
  line.text = bytes;
  return true;
}

struct ExpectedSection {
  bool changed = false;                 // false: the count line did not convert
  std::vector<std::string> lines;       // the lines kept, at most 50
  std::size_t end = 0;                  // where the next block's section starts
};

ExpectedSection Scan(const std::string& input) {
  ExpectedSection expected;
  ScannedLine countLine;
  if (!ScanLine(input, 0, countLine)) return expected;
  expected.end = countLine.next;
  std::int32_t count = 0;
  if (!reference::ConvertInteger(countLine.text, count)) return expected;
  expected.changed = true;
  if (!countLine.endedByCrLf) return expected;
  // A negative count takes no lines; a count above 50 takes all of its lines
  // and keeps the first 50.
  for (std::int32_t i = 0; i < count; ++i) {
    ScannedLine line;
    if (!ScanLine(input, expected.end, line)) break;
    expected.end = line.next;
    if (expected.lines.size() < 50) expected.lines.push_back(line.text);
    if (!line.endedByCrLf) break;
  }
  return expected;
}

std::string Earlier(int i) { return "earlier line " + std::to_string(i); }

// What the instance held before the read, made once: a read that leaves a
// line alone must leave it as it was.
const ostrel::TUserData& EarlierInstance() {
  static const ostrel::TUserData earlier = [] {
    ostrel::TUserData user;
    for (int i = 0; i < ostrel::kMaxAddressLines; ++i) user.Addresses[static_cast<std::size_t>(i)] = Earlier(i);
    user.Count = 7;
    return user;
  }();
  return earlier;
}

// The input as a disk file read in blocks, whose position moves back. A
// reader that asks again after it was told the file has ended is waiting
// for a line end that never comes.
class InputDiskFile final : public ostrel::SeekableFile {
 public:
  InputDiskFile(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::size_t Read(unsigned char* bytes, std::size_t count) override {
    if (position_ == size_ && ++readsAtEnd_ > 1) Fail("reads on after the file ended", static_cast<long long>(readsAtEnd_), 1);
    const std::size_t got = count < size_ - position_ ? count : size_ - position_;
    for (std::size_t i = 0; i < got; ++i) bytes[i] = data_[position_ + i];
    position_ += got;
    return got;
  }
  void MoveBack(std::size_t count) noexcept override {
    if (count > position_) Fail("moved back before the start", static_cast<long long>(count),
                                static_cast<long long>(position_));
    position_ -= count;
  }
  std::size_t Position() const { return position_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
  std::size_t readsAtEnd_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input lives in a buffer of exactly its size, so reading past it is an
  // error that AddressSanitizer reports.
  InputDiskFile disk(data, size);
  ostrel::TUserData user = EarlierInstance();
  {
    ostrel::ReadAheadSource source(disk);
    ostrel::ReadSection(source, user);
  }

  const ExpectedSection expected = Scan(std::string(reinterpret_cast<const char*>(data), size));
  if (user.Count < 0 || user.Count > ostrel::kMaxAddressLines) Fail("Count out of range", user.Count, 0);
  if (disk.Position() != expected.end)
    Fail("section end", static_cast<long long>(disk.Position()), static_cast<long long>(expected.end));
  const std::size_t count = static_cast<std::size_t>(user.Count);
  const std::size_t expectedCount = expected.changed ? expected.lines.size() : 7;
  if (count != expectedCount) Fail("Count", user.Count, static_cast<long long>(expectedCount));
  const ostrel::TUserData& earlier = EarlierInstance();
  for (std::size_t i = 0; i < ostrel::kMaxAddressLines; ++i) {
    const std::string& want = i < count && expected.changed ? expected.lines[i] : earlier.Addresses[i];
    if (user.Addresses[i] != want) Fail("line", static_cast<long long>(i), static_cast<long long>(want.size()));
  }
  return 0;
}
