#include "model_findings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "section_text.h"

namespace {

using Findings = std::vector<std::string>;

std::string Section(int count, int lines) {
  std::string text = std::to_string(count) + "\r\n";
  for (int i = 0; i < lines; ++i) text += std::to_string(i) + "\r\n";
  return text;
}

const char kDefaults[] = "the block keeps its default lines 0 and 1";
const char kFixCount[] = "; make line 1 the number of address lines that follow";
const char kRewrite[] = "; write the model with blockhost save, or save it with CR LF (Windows) line ends";

// The members are read through GetParam().
struct FindingsCase {
  // cppcheck-suppress unusedStructMember
  const char* name;
  // cppcheck-suppress unusedStructMember
  std::string bytes;
  // cppcheck-suppress unusedStructMember
  Findings findings;
};

class ModelFileFindingsCases : public ::testing::TestWithParam<FindingsCase> {};

TEST_P(ModelFileFindingsCases, NameTheCause) {
  EXPECT_EQ(blockhost::ModelFileFindings(GetParam().bytes), GetParam().findings);
}

INSTANTIATE_TEST_SUITE_P(
    ModelFiles, ModelFileFindingsCases,
    ::testing::Values(
        FindingsCase{"good", "2\r\n0\r\nW2 // speed\r\n", {}},
        FindingsCase{"good_last_line_without_crlf", "2\r\n0\r\nW2", {}},
        FindingsCase{"no_lines", "0\r\n", {}},
        FindingsCase{"fifty", Section(50, 50), {}},
        FindingsCase{"empty", "", {std::string("the file is empty, so ") + kDefaults + "; write a model with blockhost save"}},
        FindingsCase{"utf8_mark",
                     "\xEF\xBB\xBF" "1\r\n0\r\n",
                     {std::string("the file starts with a UTF-8 byte-order mark, so its count line is not a number and ") +
                      kDefaults + "; save it as ANSI text without the mark, or write it with blockhost save"}},
        FindingsCase{"utf16_mark", std::string("\xFF\xFE" "1\0\r\0\n\0", 8),
                     {std::string("the file starts with a UTF-16 byte-order mark, so its count line is not a number and ") +
                      kDefaults + "; save it as ANSI text without the mark, or write it with blockhost save"}},
        FindingsCase{"lf_only",
                     "2\n0\nW2\n",
                     {std::string("line 1 ends in LF only, not CR LF, so its count line is not a number and ") + kDefaults +
                      kRewrite}},
        FindingsCase{"lf_after_the_count",
                     "2\r\n0\nW2\r\n",
                     {std::string("line 2 ends in LF only, not CR LF, so the block reads it and the lines after it, up to "
                                  "the next CR LF, as one line") +
                      kRewrite}},
        FindingsCase{"count_not_a_number", "two\r\n0\r\n1\r\n",
                     {std::string("the count line \"two\" is not a number, so ") + kDefaults + kFixCount}},
        FindingsCase{"count_with_a_blank", "2 \r\n0\r\n1\r\n",
                     {std::string("the count line \"2 \" is not a number, so ") + kDefaults + kFixCount}},
        FindingsCase{"garbage", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR\x01\x02\x03\x04\x05\x06\x07\x08", 24),
                     {std::string("the count line \"\\x89PNG\" is not a number, so ") + kDefaults + kFixCount}},
        FindingsCase{"negative_count", "-1\r\n",
                     {std::string("the count line \"-1\" is negative, so the block reads no lines") + kFixCount}},
        FindingsCase{"short", Section(6, 4),
                     {std::string("the count line says 6, but only 4 lines follow, so the block keeps 4") + kFixCount}},
        FindingsCase{"count_without_lines", "3",
                     {std::string("the count line says 3, but only 0 lines follow, so the block keeps 0") + kFixCount}},
        FindingsCase{"more_than_fifty", Section(60, 60),
                     {"the count line says 60, but the block keeps at most 50 lines, so it drops lines 52 to 61 of "
                      "the file; keep the model to 50 address lines"}},
        FindingsCase{"more_than_fifty_and_short", Section(60, 55),
                     {std::string("the count line says 60, but only 55 lines follow, so the block keeps 50") + kFixCount,
                      "the count line says 60, but the block keeps at most 50 lines, so it drops lines 52 to 56 of "
                      "the file; keep the model to 50 address lines"}},
        FindingsCase{"lines_behind_the_section", Section(2, 3),
                     {"1 line after the 2 the count line names is not read by the block; make the count 3, or remove "
                      "that line"}},
        FindingsCase{"blank_line_at_the_end", "1\r\n0\r\n\r\n",
                     {"1 line after the 1 the count line names is not read by the block; make the count 2, or remove "
                      "that line"}},
        FindingsCase{"long_line", "2\r\n0\r\n" + std::string(1200, '7') + "\r\n",
                     {"line 3 holds 1200 characters; the block keeps the first 999 and drops 201; shorten the line"}},
        FindingsCase{"long_line_past_the_count", "1\r\n0\r\n" + std::string(1200, '7') + "\r\n",
                     {"1 line after the 1 the count line names is not read by the block; make the count 2, or remove "
                      "that line"}}),
    [](const ::testing::TestParamInfo<FindingsCase>& info) { return std::string(info.param.name); });

// What blockhost save hands the block is always taken as it stands.
TEST(ModelFileFindings, NothingToSayAboutAFormattedSection) {
  EXPECT_TRUE(blockhost::ModelFileFindings(blockhost::FormatSectionText({"0", "1 // valve", "", "W $20"})).empty());
}

}  // namespace
