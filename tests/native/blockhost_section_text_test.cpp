#include "section_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

TEST(SectionLines, GivesBackTheLinesOfAFormattedSection) {
  const Lines lines = {"0", "W2 // speed", "", "\xE4 \t"};
  EXPECT_EQ(blockhost::SectionLines(blockhost::FormatSectionText(lines)), lines);
}

struct SectionCase {
  std::string bytes;
  Lines lines;
};

class SectionLinesCases : public ::testing::TestWithParam<SectionCase> {};

// The block reader's rules, not a plain split.
TEST_P(SectionLinesCases, ReadsAsTheBlockDoes) {
  const SectionCase& c = GetParam();
  EXPECT_EQ(blockhost::SectionLines(c.bytes), c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    SectionLines, SectionLinesCases,
    ::testing::Values(SectionCase{"", {}}, SectionCase{"x\r\n1\r\n", {}}, SectionCase{"-3\r\n1\r\n", {}},
                      SectionCase{"3\r\n1\r\n2", {"1", "2"}}, SectionCase{"1\r\na\rb\r\n", {"a\rb"}},
                      SectionCase{std::string("1\r\nab\0cd\r\n", 10), {"ab"}}));

TEST(SectionLines, KeepsFiftyLinesOfALongerSection) {
  Lines sixty;
  for (int i = 0; i < 60; ++i) sixty.push_back(std::to_string(i));
  const Lines kept = blockhost::SectionLines(blockhost::FormatSectionText(sixty));
  EXPECT_EQ(kept, Lines(sixty.begin(), sixty.begin() + 50));
}

}  // namespace
