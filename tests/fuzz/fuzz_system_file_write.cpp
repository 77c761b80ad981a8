// The system file's section writer on any lines a model could hold, read
// back as the block reads it. Input: the count (byte % 51), then the lines,
// separated by 0xFE (any other byte, CR, LF and NUL included, may be in a
// line). Checked: the reader takes back exactly the count written, each
// line as WritableSystemLine says it is written, and ends exactly where the
// written bytes end, so the next block's section starts right behind it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "system_file.h"
#include "user_data.h"

namespace {

constexpr std::uint8_t kLineSeparator = 0xFE;

[[noreturn]] void Fail(const char* what, long long production, long long expected) {
  std::fprintf(stderr, "system file writer: %s: production %lld, reference %lld\n", what, production, expected);
  std::abort();
}

class SectionBytes final : public ostrel::ByteSink {
 public:
  void Write(const char* bytes, std::size_t count) override { bytes_.insert(bytes_.end(), bytes, bytes + count); }
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// The written bytes as a host file, byte by byte; a read past them fails.
class WrittenFile final : public ostrel::ByteSource {
 public:
  explicit WrittenFile(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  bool ReadByte(unsigned char& byte) override {
    if (position_ == bytes_.size()) Fail("reads past the section written", static_cast<long long>(position_), -1);
    byte = bytes_[position_++];
    return true;
  }
  std::size_t Position() const { return position_; }

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::size_t position_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  ostrel::TUserData user;
  user.Count = data[0] % (ostrel::kMaxAddressLines + 1);
  std::size_t line = 0;
  std::string text;
  for (std::size_t at = 1; at <= size && line < ostrel::kMaxAddressLines; ++at) {
    if (at == size || data[at] == kLineSeparator) {
      user.Addresses[line++] = text;
      text.clear();
    } else {
      text.push_back(static_cast<char>(data[at]));
    }
  }
  SectionBytes written;
  ostrel::WriteSection(user, written);
  WrittenFile file(written.Bytes());
  ostrel::TUserData back;
  ostrel::ReadSection(file, back);
  if (file.Position() != written.Bytes().size())
    Fail("section read back to", static_cast<long long>(file.Position()), static_cast<long long>(written.Bytes().size()));
  if (back.Count != user.Count) Fail("Count read back", back.Count, user.Count);
  for (std::size_t i = 0; i < static_cast<std::size_t>(user.Count); ++i) {
    if (back.Addresses[i] != ostrel::WritableSystemLine(user.Addresses[i]))
      Fail("line read back", static_cast<long long>(i), static_cast<long long>(back.Addresses[i].size()));
  }
  return 0;
}
