#include "system_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "user_data.h"

using namespace ostrel;
using namespace std::string_literals;

namespace {

// A file's bytes in memory that tells how far a reader went, and whether it
// kept asking after the end.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
  bool ReadByte(unsigned char& byte) override {
    if (position_ == bytes_.size()) {
      ++readsAtEnd_;
      return false;
    }
    byte = static_cast<unsigned char>(bytes_[position_++]);
    return true;
  }
  std::size_t Consumed() const { return position_; }
  std::string Rest() const { return bytes_.substr(position_); }
  int ReadsAtEnd() const { return readsAtEnd_; }

 private:
  std::string bytes_;
  std::size_t position_ = 0;
  int readsAtEnd_ = 0;
};

class MemorySink : public ByteSink {
 public:
  void Write(const char* bytes, std::size_t count) override { writes.emplace_back(bytes, count); }
  std::string Bytes() const {
    std::string all;
    for (const std::string& w : writes) all += w;
    return all;
  }
  std::vector<std::string> writes;
};

TUserData Instance(std::vector<std::string> lines) {
  TUserData user;
  user.Count = static_cast<std::int32_t>(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) user.Addresses[i] = lines[i];
  return user;
}

// An instance whose every entry is marked, to see which ones a read replaced.
TUserData MarkedInstance() {
  TUserData user;
  user.Count = 7;
  for (int i = 0; i < kMaxAddressLines; ++i) user.Addresses[i] = "old" + std::to_string(i + 1);
  return user;
}

std::string Written(const TUserData& user) {
  MemorySink sink;
  WriteSection(user, sink);
  return sink.Bytes();
}

std::string Lines(int count, const std::string& prefix = "L") {
  std::string text;
  for (int i = 1; i <= count; ++i) text += prefix + std::to_string(i) + "\r\n";
  return text;
}

// ---------------------------------------------------------------- lines

struct LineCase {
  const char* name;
  std::string bytes;
  std::string text;
  SystemLineEnd end;
  std::size_t consumed;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class ReadSystemLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(ReadSystemLineTest, TextEndAndPosition) {
  const LineCase& c = GetParam();
  MemorySource source(c.bytes);
  std::string line = "before";
  EXPECT_EQ(ReadSystemLine(source, line), c.end);
  EXPECT_EQ(line, c.end == SystemLineEnd::NoLine ? "before" : c.text);
  EXPECT_EQ(source.Consumed(), c.consumed);
  EXPECT_LE(source.ReadsAtEnd(), 1);
}

const std::string k999(999, 'x');

INSTANTIATE_TEST_SUITE_P(
    SystemFile, ReadSystemLineTest,
    ::testing::Values(
        LineCase{"Plain", "12\r\nnext", "12", SystemLineEnd::CrLf, 4},
        LineCase{"Empty", "\r\n\r\n", "", SystemLineEnd::CrLf, 2},
        LineCase{"LoneCrStays", "A\rB\r\n", "A\rB", SystemLineEnd::CrLf, 5},
        LineCase{"CrBeforeCrLf", "A\r\r\n", "A\r", SystemLineEnd::CrLf, 4},
        LineCase{"OnlyCrBeforeCrLf", "\r\r\n", "\r", SystemLineEnd::CrLf, 3},
        LineCase{"LoneLfStays", "A\nB\r\n", "A\nB", SystemLineEnd::CrLf, 5},
        LineCase{"LfCrIsNoEnd", "A\n\rB\r\n", "A\n\rB", SystemLineEnd::CrLf, 6},
        LineCase{"NulEndsText", "A\0B\r\nC"s, "A", SystemLineEnd::CrLf, 5},
        LineCase{"NulFirst", "\0AB\r\n"s, "", SystemLineEnd::CrLf, 5},
        LineCase{"CrAfterNulStillEnds", "A\0\r\r\nC"s, "A", SystemLineEnd::CrLf, 5},
        LineCase{"FileEndsInLine", "AB", "AB", SystemLineEnd::FileEnd, 2},
        LineCase{"FileEndsAfterCr", "A\r", "A\r", SystemLineEnd::FileEnd, 2},
        LineCase{"FileEndsAfterNul", "A\0B"s, "A", SystemLineEnd::FileEnd, 3},
        LineCase{"FileEmpty", "", "", SystemLineEnd::NoLine, 0},
        LineCase{"LongestKept", k999 + "\r\nZ", k999, SystemLineEnd::CrLf, 1001},
        LineCase{"LongerCut", k999 + "yz\r\nZ", k999, SystemLineEnd::CrLf, 1003},
        LineCase{"LongerCutAfterCr", std::string(998, 'x') + "\ryz\r\nZ", std::string(998, 'x') + "\r",
                 SystemLineEnd::CrLf, 1003},
        LineCase{"LongerWithCrInDroppedPart", k999 + "y\rz\r\nZ", k999, SystemLineEnd::CrLf, 1004},
        LineCase{"LongerAtFileEnd", k999 + "yz", k999, SystemLineEnd::FileEnd, 1001}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST(SystemFileLine, NextReadStartsBehindTheLf) {
  MemorySource source("A\0B\r\nC\r\n"s);
  std::string line;
  ReadSystemLine(source, line);
  EXPECT_EQ(source.Rest(), "C\r\n");
  EXPECT_EQ(ReadSystemLine(source, line), SystemLineEnd::CrLf);
  EXPECT_EQ(line, "C");
}

TEST(SystemFileLine, ReadsAfterTheEndStopAtOnce) {
  MemorySource source("A");
  std::string line;
  EXPECT_EQ(ReadSystemLine(source, line), SystemLineEnd::FileEnd);
  EXPECT_EQ(ReadSystemLine(source, line), SystemLineEnd::NoLine);
  EXPECT_EQ(line, "A");
  EXPECT_EQ(source.ReadsAtEnd(), 2);
}

// ---------------------------------------------------------------- writing

TEST(SystemFileWrite, TwoLinesGiveThreeLines) {
  EXPECT_EQ(Written(Instance({"0", "W2 // speed"})), "2\r\n0\r\nW2 // speed\r\n");
}

TEST(SystemFileWrite, NoLinesGiveTheCountAlone) {
  TUserData user = MarkedInstance();
  user.Count = 0;
  EXPECT_EQ(Written(user), "0\r\n");
}

TEST(SystemFileWrite, EachLineInOneWriteWithItsCrLf) {
  MemorySink sink;
  WriteSection(Instance({"0", "", "A\rB"}), sink);
  EXPECT_EQ(sink.writes, (std::vector<std::string>{"3\r\n", "0\r\n", "\r\n", "A\rB\r\n"}));
}

TEST(SystemFileWrite, OnlyTheFirstCountLines) {
  TUserData user = MarkedInstance();
  user.Count = 2;
  EXPECT_EQ(Written(user), "2\r\nold1\r\nold2\r\n");
}

TEST(SystemFileWrite, CountOutsideTheRangeIsCut) {
  TUserData user = MarkedInstance();
  user.Count = -4;
  EXPECT_EQ(Written(user), "0\r\n");
  user.Count = 51;
  EXPECT_EQ(Written(user), "50\r\n" + Lines(50, "old"));
}

TEST(SystemFileWrite, AllFiftyLines) {
  TUserData user = MarkedInstance();
  user.Count = 50;
  EXPECT_EQ(Written(user), "50\r\n" + Lines(50, "old"));
}

struct CountCase {
  std::int32_t count;
  const char* text;
};

TEST(SystemFileWrite, CountInDecimal) {
  const CountCase cases[] = {{0, "0"},   {2, "2"},     {10, "10"},           {50, "50"},
                             {-1, "-1"}, {-50, "-50"}, {2147483647, "2147483647"},
                             {-2147483647 - 1, "-2147483648"}};
  for (const CountCase& c : cases) EXPECT_EQ(FormatSystemCount(c.count), c.text) << c.count;
}

struct WritableCase {
  std::string stored;
  std::string written;
};

// A stored line is written as the reader will give it back.
TEST(SystemFileWrite, WritableLine) {
  const WritableCase cases[] = {
      {"W2 // speed", "W2 // speed"},
      {"", ""},
      {"A\rB", "A\rB"},
      {"A\r", "A\r"},
      {"A\nB", "A\nB"},
      {"A\r\nB", "A"},
      {"A\0B"s, "A"},
      {k999, k999},
      {k999 + "yz", k999},
      {std::string(998, 'x') + "\r\n", std::string(998, 'x')},
      {std::string(998, 'x') + "\r", std::string(998, 'x') + "\r"},
  };
  for (const WritableCase& c : cases) EXPECT_EQ(WritableSystemLine(c.stored), c.written) << c.stored.size();
}

TEST(SystemFileWrite, LongLineIsWrittenAsFarAsAReaderKeepsIt) {
  EXPECT_EQ(Written(Instance({k999 + "yz", "1"})), "2\r\n" + k999 + "\r\n1\r\n");
}

// ---------------------------------------------------------------- reading

struct SectionCase {
  const char* name;
  std::string bytes;
  std::int32_t count;               // Count afterwards
  std::vector<std::string> lines;   // Addresses[0..] afterwards, the rest still marked
  std::size_t consumed;
};

void PrintTo(const SectionCase& c, std::ostream* os) { *os << c.name; }

class ReadSectionTest : public ::testing::TestWithParam<SectionCase> {};

TEST_P(ReadSectionTest, CountLinesAndPosition) {
  const SectionCase& c = GetParam();
  MemorySource source(c.bytes);
  TUserData user = MarkedInstance();
  ReadSection(source, user);
  EXPECT_EQ(user.Count, c.count);
  for (std::size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(user.Addresses[i], c.lines[i]) << i;
  for (std::size_t i = c.lines.size(); i < kMaxAddressLines; ++i)
    EXPECT_EQ(user.Addresses[i], "old" + std::to_string(i + 1)) << i;
  EXPECT_EQ(source.Consumed(), c.consumed);
  EXPECT_LE(source.ReadsAtEnd(), 1);
}

std::vector<std::string> Numbered(int count, const std::string& prefix = "L") {
  std::vector<std::string> lines;
  for (int i = 1; i <= count; ++i) lines.push_back(prefix + std::to_string(i));
  return lines;
}

const std::string kNext = "1\r\nNEXT\r\n";

INSTANTIATE_TEST_SUITE_P(
    SystemFile, ReadSectionTest,
    ::testing::Values(
        SectionCase{"TwoLines", "2\r\n0\r\nW2 // speed\r\n" + kNext, 2, {"0", "W2 // speed"}, 19},
        SectionCase{"LeadingBlanksInCount", "   2\r\nA\r\nB\r\n" + kNext, 2, {"A", "B"}, 12},
        SectionCase{"HexadecimalCount", "$2\r\nA\r\nB\r\n" + kNext, 2, {"A", "B"}, 10},
        SectionCase{"ZeroCount", "0\r\n" + kNext, 0, {}, 3},
        SectionCase{"FewerLinesKeepTheRest", "1\r\nA\r\n" + kNext, 1, {"A"}, 6},
        SectionCase{"EmptyAndOddLines", "3\r\n\r\nA\rB\r\nC\0D\r\n"s + kNext, 3, {"", "A\rB", "C"}, 15},
        SectionCase{"LeadingTabInCount", "\t2\r\nA\r\n", 7, {}, 4},
        SectionCase{"TrailingBlankInCount", "2 \r\nA\r\n", 7, {}, 4},
        SectionCase{"CountNotANumber", "abc\r\n0\r\n", 7, {}, 5},
        SectionCase{"EmptyCountLine", "\r\n0\r\n", 7, {}, 2},
        SectionCase{"CountOverflows", "2147483648\r\nA\r\n", 7, {}, 12},
        SectionCase{"EmptyFile", "", 7, {}, 0},
        SectionCase{"NegativeCount", "-3\r\nA\r\nB\r\n", 0, {}, 4},
        SectionCase{"SmallestCount", "-2147483648\r\nA\r\n", 0, {}, 13},
        SectionCase{"HexadecimalNegative", "$FFFFFFFF\r\nA\r\n", 0, {}, 11},
        SectionCase{"FiftyLines", "50\r\n" + Lines(50) + kNext, 50, Numbered(50), 4 + Lines(50).size()},
        SectionCase{"AboveFiftyConsumesAll", "60\r\n" + Lines(60) + kNext, 50, Numbered(50),
                    4 + Lines(60).size()},
        SectionCase{"AboveFiftyFileEndsEarly", "60\r\n" + Lines(55), 50, Numbered(50), 4 + Lines(55).size()},
        SectionCase{"HugeCountReadsToTheEnd", "2147483647\r\n" + Lines(3), 3, Numbered(3),
                    12 + Lines(3).size()},
        SectionCase{"FileEndsInLastLine", "3\r\nA\r\nB", 2, {"A", "B"}, 7},
        SectionCase{"FileEndsBeforeALine", "3\r\nA\r\n", 1, {"A"}, 6},
        SectionCase{"FileEndsAfterCount", "2\r\n", 0, {}, 3},
        SectionCase{"FileEndsInCountLine", "2", 0, {}, 1},
        SectionCase{"LongLineCut", "2\r\n" + k999 + "yz\r\nB\r\n" + kNext, 2, {k999, "B"}, 3 + 1003 + 3}),
    [](const ::testing::TestParamInfo<SectionCase>& info) { return std::string(info.param.name); });

TEST(SystemFileRead, NextSectionReadsRightBehind) {
  MemorySource source("60\r\n" + Lines(60) + "2\r\n0\r\nW2 // speed\r\n");
  TUserData first = MarkedInstance();
  TUserData second = MarkedInstance();
  ReadSection(source, first);
  ReadSection(source, second);
  EXPECT_EQ(first.Count, 50);
  EXPECT_EQ(first.Addresses[49], "L50");
  EXPECT_EQ(second.Count, 2);
  EXPECT_EQ(second.Addresses[0], "0");
  EXPECT_EQ(second.Addresses[1], "W2 // speed");
  EXPECT_EQ(source.Rest(), "");
}

// ---------------------------------------------------------------- round trip

TEST(SystemFileRoundTrip, WrittenSectionReadsBackTheSame) {
  const TUserData written =
      Instance({"0", "W2 // speed", "", " 12 ", "\t$1A", "A\rB", "A\r", "\n", "//", k999, "-7"});
  const std::string bytes = Written(written);
  MemorySource source(bytes + kNext);
  TUserData read = MarkedInstance();
  ReadSection(source, read);
  EXPECT_EQ(read.Count, written.Count);
  for (int i = 0; i < written.Count; ++i) EXPECT_EQ(read.Addresses[i], written.Addresses[i]) << i;
  EXPECT_EQ(source.Consumed(), bytes.size());
  EXPECT_EQ(Written(read), bytes);
}

// Whatever a section's bytes, what the read made of it is written so that it
// reads back to the same instance and is written again byte for byte.
TEST(SystemFileRoundTrip, ReadSectionsAreWrittenWithoutLoss) {
  std::mt19937 random(20240611);
  const char alphabet[] = {'A', '1', ' ', '\r', '\n', '\0', '/', 'W'};
  for (int round = 0; round < 2000; ++round) {
    std::string bytes = std::to_string(random() % 6) + "\r\n";
    const std::size_t size = random() % 60;
    for (std::size_t i = 0; i < size; ++i) bytes += alphabet[random() % sizeof alphabet];
    if (round % 7 == 0) bytes += std::string(1000 + random() % 20, 'x') + "\r\n";

    MemorySource source(bytes);
    TUserData first = MarkedInstance();
    ReadSection(source, first);
    const std::string written = Written(first);

    MemorySource again(written);
    TUserData second = MarkedInstance();
    ReadSection(again, second);
    ASSERT_EQ(second.Count, first.Count) << round;
    for (int i = 0; i < first.Count; ++i) ASSERT_EQ(second.Addresses[i], first.Addresses[i]) << round;
    ASSERT_EQ(again.Consumed(), written.size()) << round;
    ASSERT_EQ(Written(second), written) << round;
  }
}

}  // namespace
