// Faults a host or a PLC library can bring, through the real DLL: system
// file handles that are invalid, at their end or read-only, files that end
// inside the block's section, and a PLC image that is missing or moves.
// After each the block must still be there: it describes its outputs and
// reads its values as before.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hosted_block.h"
#include "section_file.h"

using namespace ostrel_test;

namespace {

// The bytes at offsets 0..15 of the first image: 0x10 + offset; of the
// second image: 0xA0 + offset.
constexpr std::uint8_t kFirstImageBase = 0x10;
constexpr std::uint8_t kSecondImageBase = 0xA0;
constexpr std::uint32_t kPokedBytes = 16;
constexpr std::uint32_t kMemoryImage = 36;

struct Line {
  std::string text;
  std::int32_t value;  // what a step reads for it from the first image
};

// The default instance's lines: the bytes at 0 and 1.
const std::vector<Line> kDefaultLines = {{"0", 0x10}, {"1", 0x11}};
const std::vector<Line> kTwoLines = {{"W4", 0x1415}, {"7", 0x17}};
const std::string kTwoLinesSection = "2\r\nW4\r\n7\r\n";

class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.Ready());
    host.plc.Reset();
    PokeImage(false, kFirstImageBase);
    PokeImage(true, kSecondImageBase);
    host.Create();
  }
  void TearDown() override {
    if (host.Exists()) host.Dispose();
  }

  void PokeImage(bool second, std::uint8_t base) {
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t i = 0; i < kPokedBytes; ++i) bytes.push_back(static_cast<std::uint8_t>(base + i));
    host.plc.UseSecondImage(second ? 1 : 0);
    host.plc.WriteImage(0, bytes.data(), kPokedBytes);
    host.plc.UseSecondImage(0);
  }

  void LoadSection(const std::string& bytes) {
    SectionFile file(bytes);
    host.Read(file.Open(OF_READ));
  }

  // The instance describes exactly these lines and a step reads their values.
  void ExpectUsable(const std::vector<Line>& lines) {
    std::vector<std::string> expectedNames;
    for (const Line& line : lines) expectedNames.push_back("Address " + line.text);
    EXPECT_EQ(host.OutputNames(), expectedNames);
    host.ClearOutputs();
    host.Step();
    for (std::size_t k = 0; k < lines.size(); ++k)
      EXPECT_TRUE(host.OutputIs(static_cast<int>(k), lines[k].value)) << "line \"" << lines[k].text << "\"";
    if (lines.size() < 50) {
      EXPECT_TRUE(host.OutputUntouched(static_cast<int>(lines.size())));
    }
  }

  HostedBlock host;
};

TEST_F(Faults, ReadingFromAnInvalidHandleLeavesTheInstanceAsItWas) {
  SectionFile closed(kTwoLinesSection);
  const std::uint32_t closedHandle = closed.Open(OF_READ);
  closed.Close();
  const struct {
    const char* what;
    std::uint32_t handle;
  } kHandles[] = {
      {"HFILE_ERROR", static_cast<std::uint32_t>(HFILE_ERROR)},
      {"zero", 0},
      {"all 16 bits set", 0xFFFF},
      {"never opened", 0x1234},
      {"closed", closedHandle},
  };
  for (const auto& c : kHandles) {
    SCOPED_TRACE(c.what);
    host.Read(c.handle);
    ExpectUsable(kDefaultLines);
  }
  LoadSection(kTwoLinesSection);
  ExpectUsable(kTwoLines);
}

TEST_F(Faults, ReadingAtTheEndOfTheFileLeavesTheInstanceAsItWas) {
  SectionFile file(kTwoLinesSection);
  const std::uint32_t handle = file.Open(OF_READ);
  host.Read(handle);
  ExpectUsable(kTwoLines);
  EXPECT_EQ(file.Position(), static_cast<long>(kTwoLinesSection.size()));
  host.Read(handle);
  ExpectUsable(kTwoLines);
  EXPECT_EQ(file.Position(), static_cast<long>(kTwoLinesSection.size()));

  SectionFile empty;
  host.Read(empty.Open(OF_READ));
  ExpectUsable(kTwoLines);
}

TEST_F(Faults, AFileEndingInsideTheSectionKeepsTheLinesThatCame) {
  const struct {
    const char* what;
    std::string bytes;
    std::vector<Line> lines;
  } kCases[] = {
      {"inside the last line", "3\r\nW4\r\n5", {{"W4", 0x1415}, {"5", 0x15}}},
      {"between CR and LF of the last line", "3\r\nW4\r\n5\r", {{"W4", 0x1415}, {"5\r", 0x15}}},
      {"after the second of three lines", "3\r\nW4\r\n5\r\n", {{"W4", 0x1415}, {"5", 0x15}}},
      {"right after the count", "3\r\n", {}},
      {"inside the count line", "2", {}},
      {"long before the largest count", "2147483647\r\nW4\r\n5\r\n", {{"W4", 0x1415}, {"5", 0x15}}},
      {"after 50 of 60 lines", "60\r\n" + [] {
         std::string lines;
         for (int i = 0; i < 50; ++i) lines += "W4\r\n";
         return lines;
       }(), std::vector<Line>(50, Line{"W4", 0x1415})},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    LoadSection(kTwoLinesSection);
    SectionFile file(c.bytes);
    host.Read(file.Open(OF_READ));
    EXPECT_EQ(file.Position(), static_cast<long>(c.bytes.size()));
    ExpectUsable(c.lines);
  }
}

TEST_F(Faults, WritingToAHandleThatCannotBeWrittenChangesNothing) {
  LoadSection(kTwoLinesSection);
  const std::string kept = "kept\r\n";
  SectionFile file(kept);
  host.Write(file.Open(OF_READ));
  file.Close();
  EXPECT_EQ(file.Contents(), kept);
  ExpectUsable(kTwoLines);

  host.Write(static_cast<std::uint32_t>(HFILE_ERROR));
  host.Write(0xFFFF);
  ExpectUsable(kTwoLines);
}

// Lines spread over the first 16 bytes: bytes, words, a comment, a lone "W".
std::vector<Line> FiftyLines() {
  const std::vector<Line> pattern = {
      {"0", 0x10}, {"W4", 0x1415}, {"7 // valve", 0x17}, {"w 5", 0x1516}, {"$F", 0x1F}, {"W", 0x1011}};
  std::vector<Line> lines;
  for (int k = 0; k < 50; ++k) lines.push_back(pattern[static_cast<std::size_t>(k) % pattern.size()]);
  return lines;
}

std::string SectionOf(const std::vector<Line>& lines) {
  std::string section = std::to_string(lines.size()) + "\r\n";
  for (const Line& line : lines) section += line.text + "\r\n";
  return section;
}

TEST_F(Faults, ANullImageReadsZeroesAndTheNextImageIsReadAgain) {
  const std::vector<Line> lines = FiftyLines();
  LoadSection(SectionOf(lines));
  ExpectUsable(lines);

  host.plc.SetNullImage(1);
  host.ClearOutputs();
  host.Step();
  for (int k = 0; k < 50; ++k) EXPECT_TRUE(host.OutputIs(k, 0)) << k;

  host.plc.SetNullImage(0);
  ExpectUsable(lines);
  EXPECT_EQ(host.plc.CallCount(kMemoryImage), 3u);
}

TEST_F(Faults, AnImageThatMovesAtEveryStepIsFollowed) {
  LoadSection("2\r\nW2\r\n3\r\n");
  for (int step = 0; step < 100; ++step) {
    const bool second = step % 2 == 1;
    const std::int32_t base = second ? kSecondImageBase : kFirstImageBase;
    host.plc.UseSecondImage(second ? 1 : 0);
    host.ClearOutputs();
    host.Step();
    // The word at 2 is signed: 0xA2A3 is negative.
    const std::int32_t word = static_cast<std::int16_t>(((base + 2) << 8) | (base + 3));
    ASSERT_TRUE(host.OutputIs(0, word)) << "step " << step;
    ASSERT_TRUE(host.OutputIs(1, base + 3)) << "step " << step;
  }
}

TEST_F(Faults, AStepWithoutAnOutputVectorWritesNothing) {
  host.StepInto(nullptr);
  ExpectUsable(kDefaultLines);
}

}  // namespace
