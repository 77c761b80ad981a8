#include "read_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "system_file.h"
#include "user_data.h"

using namespace ostrel;
using namespace std::string_literals;
using read_ahead::kBlockSize;

namespace {

// A disk file in memory: its bytes, its position, and what was asked of it.
class MemoryDiskFile : public SeekableFile {
 public:
  explicit MemoryDiskFile(std::string bytes, std::size_t position = 0) : bytes_(std::move(bytes)), position_(position) {}
  std::size_t Read(unsigned char* bytes, std::size_t count) override {
    ++reads_;
    const std::size_t got = std::min(count, bytes_.size() - position_);
    bytes_.copy(reinterpret_cast<char*>(bytes), got, position_);
    position_ += got;
    return got;
  }
  void MoveBack(std::size_t count) noexcept override {
    ++moves_;
    position_ = count > position_ ? std::string::npos : position_ - count;
  }
  std::size_t Position() const { return position_; }
  std::string Rest() const { return bytes_.substr(position_); }
  int Reads() const { return reads_; }
  int Moves() const { return moves_; }

 private:
  std::string bytes_;
  std::size_t position_;
  int reads_ = 0;
  int moves_ = 0;
};

// The same bytes one at a time: what the block does on a pipe.
class MemoryByteFile : public ByteSource {
 public:
  explicit MemoryByteFile(std::string bytes, std::size_t position = 0) : bytes_(std::move(bytes)), position_(position) {}
  bool ReadByte(unsigned char& byte) override {
    if (position_ == bytes_.size()) return false;
    byte = static_cast<unsigned char>(bytes_[position_++]);
    return true;
  }
  std::size_t Position() const { return position_; }

 private:
  std::string bytes_;
  std::size_t position_;
};

TUserData MarkedInstance() {
  TUserData user;
  user.Count = 7;
  for (int i = 0; i < kMaxAddressLines; ++i) user.Addresses[i] = "old" + std::to_string(i + 1);
  return user;
}

TUserData ReadAhead(MemoryDiskFile& file) {
  TUserData user = MarkedInstance();
  ReadAheadSource source(file);
  ReadSection(source, user);
  return user;
}

TUserData ReadByBytes(MemoryByteFile& file) {
  TUserData user = MarkedInstance();
  ReadSection(file, user);
  return user;
}

void ExpectSameInstance(const TUserData& actual, const TUserData& expected, const std::string& what) {
  ASSERT_EQ(actual.Count, expected.Count) << what;
  for (int i = 0; i < kMaxAddressLines; ++i) ASSERT_EQ(actual.Addresses[i], expected.Addresses[i]) << what << " line " << i;
}

// A section exactly length bytes long (at least 11): a count line of three
// digits, "W4", and lines of blanks that make up the length.
struct SizedSection {
  std::string bytes;
  std::vector<std::string> lines;
};

SizedSection SectionOfLength(std::size_t length) {
  SizedSection section;
  section.lines.push_back("W4");
  std::size_t remaining = length - 5 - 4;  // "0NN\r\n" and "W4\r\n"
  std::string body = "W4\r\n";
  while (remaining > 0) {
    std::size_t take = std::min<std::size_t>(remaining, 90);
    if (remaining - take == 1) --take;  // no line is shorter than its CR LF
    section.lines.push_back(std::string(take - 2, ' '));
    body += section.lines.back() + "\r\n";
    remaining -= take;
  }
  char count[8];
  std::snprintf(count, sizeof count, "%03d\r\n", static_cast<int>(section.lines.size()));
  section.bytes = count + body;
  return section;
}

const std::string kNextSection = "1\r\nNEXT\r\n";

// The section ends at every offset within a block, and beyond the next
// block, from a host position that is itself not at a block's start: the
// next reader always finds the next section right behind it.
TEST(ReadAhead, SectionEndingAtEveryOffsetOfABlockLeavesTheNextSectionInPlace) {
  const std::string before = "earlier block's bytes\r\n";
  for (std::size_t length = 11; length < 11 + 2 * kBlockSize + 2; ++length) {
    const SizedSection section = SectionOfLength(length);
    ASSERT_EQ(section.bytes.size(), length);
    MemoryDiskFile disk(before + section.bytes + kNextSection + "tail", before.size());
    const TUserData first = ReadAhead(disk);
    ASSERT_EQ(disk.Position(), before.size() + length) << length;
    ASSERT_EQ(first.Count, static_cast<std::int32_t>(section.lines.size())) << length;
    for (std::size_t i = 0; i < section.lines.size(); ++i) ASSERT_EQ(first.Addresses[i], section.lines[i]) << length;

    const TUserData second = ReadAhead(disk);
    ASSERT_EQ(second.Count, 1) << length;
    ASSERT_EQ(second.Addresses[0], "NEXT") << length;
    ASSERT_EQ(disk.Rest(), "tail") << length;
  }
}

struct AgreementCase {
  const char* name;
  std::string bytes;
};

void PrintTo(const AgreementCase& c, std::ostream* os) { *os << c.name; }

class ReadAheadAgreement : public ::testing::TestWithParam<AgreementCase> {};

std::string Lines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "L" + std::to_string(i) + "\r\n";
  return text;
}

// A CR as a block's last byte and its LF as the next block's first, and the
// same for a lone CR that is not followed by LF.
std::string SplitAtBlockEnd(const std::string& atEnd, const std::string& after) {
  const std::string head = "2\r\n";
  return head + std::string(kBlockSize - head.size() - atEnd.size(), 'x') + atEnd + after;
}

// Whatever the bytes, reading ahead gives the instance and the end position
// that reading byte by byte gives.
TEST_P(ReadAheadAgreement, SameInstanceAndPositionAsByteByByte) {
  const AgreementCase& c = GetParam();
  for (const std::size_t start : {std::size_t{0}, std::size_t{1}, kBlockSize - 1}) {
    const std::string file = std::string(start, '#') + c.bytes;
    MemoryDiskFile disk(file, start);
    MemoryByteFile single(file, start);
    ExpectSameInstance(ReadAhead(disk), ReadByBytes(single), c.name);
    EXPECT_EQ(disk.Position(), single.Position()) << start;
  }
}

const std::string k999(999, 'y');

INSTANTIATE_TEST_SUITE_P(
    SystemFile, ReadAheadAgreement,
    ::testing::Values(
        AgreementCase{"TwoLines", "2\r\n0\r\nW2 // speed\r\n" + kNextSection},
        AgreementCase{"LoneCr", "2\r\nA\rB\r\nC\r\n" + kNextSection},
        AgreementCase{"NulInsideALine", "2\r\nA\0B\r\nC\r\n"s + kNextSection},
        AgreementCase{"FileEndsInsideTheSection", "3\r\nA\r\nB"},
        AgreementCase{"FileEndsAfterCr", "2\r\nA\r\nB\r"},
        AgreementCase{"EmptyFile", ""},
        AgreementCase{"CountDoesNotConvert", "2 \r\nA\r\n" + kNextSection},
        AgreementCase{"LinesOver999Characters", "2\r\n" + k999 + "zz\r\n" + k999 + k999 + "\r\n" + kNextSection},
        AgreementCase{"AboveFiftyLines", "60\r\n" + Lines(60) + kNextSection},
        AgreementCase{"CrLfSplitByABlock", SplitAtBlockEnd("\r", "\nB\r\n" + kNextSection)},
        AgreementCase{"LoneCrAtABlockEnd", SplitAtBlockEnd("\r", "B\r\nC\r\n" + kNextSection)},
        AgreementCase{"SectionEndsWithABlock", SplitAtBlockEnd("\r\n", "C\r\n" + kNextSection)}),
    [](const ::testing::TestParamInfo<AgreementCase>& info) { return std::string(info.param.name); });

TEST(ReadAhead, OneReadForASectionWithinABlockAndOneMoveBack) {
  MemoryDiskFile disk("2\r\n0\r\nW2\r\n" + kNextSection);
  ReadAhead(disk);
  EXPECT_EQ(disk.Reads(), 1);
  EXPECT_EQ(disk.Moves(), 1);
  EXPECT_EQ(disk.Rest(), kNextSection);
}

// At the end of the file nothing was read ahead, so there is nothing to give back.
TEST(ReadAhead, ASectionThatEndsTheFileMovesNothingBack) {
  MemoryDiskFile disk("2\r\n0\r\nW2\r\n");
  ReadAhead(disk);
  EXPECT_EQ(disk.Moves(), 0);
  EXPECT_EQ(disk.Rest(), "");
}

// The source gives back what it did not hand out however its reader
// stopped: after any number of bytes, the file stands behind the last one.
TEST(ReadAhead, GivesBackEverythingNotHandedOut) {
  const std::string bytes(3 * kBlockSize, 'b');
  for (const std::size_t taken : {std::size_t{0}, std::size_t{1}, kBlockSize - 1, kBlockSize, kBlockSize + 1,
                                  3 * kBlockSize}) {
    MemoryDiskFile disk(bytes);
    {
      ReadAheadSource source(disk);
      unsigned char byte = 0;
      for (std::size_t i = 0; i < taken; ++i) ASSERT_TRUE(source.ReadByte(byte));
    }
    EXPECT_EQ(disk.Position(), taken);
  }
}

}  // namespace
