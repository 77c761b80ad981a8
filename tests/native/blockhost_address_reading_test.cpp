#include "address_reading.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "address.h"
#include "plc_image.h"
#include "simulation_step.h"

namespace {

struct ReadingCase {
  std::string line;
  std::string reading;  // FormatReading of the line
};

void PrintTo(const ReadingCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class ReadingOfLineCases : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(ReadingOfLineCases, SaysWhatTheLineReads) {
  const ReadingCase& c = GetParam();
  EXPECT_EQ(blockhost::FormatReading(blockhost::ReadingOfLine(c.line)), c.reading);
}

const std::string kNotANumber = "; warning: not a number (";
const std::string kReadsZero = "), so it reads offset 0";

INSTANTIATE_TEST_SUITE_P(
    ReadingOfLine, ReadingOfLineCases,
    ::testing::Values(
        ReadingCase{"12", "byte 12"}, ReadingCase{"W12 // motor", "word 12-13 (high byte first)"},
        ReadingCase{"w $FFFE", "word 65534-65535 (high byte first)"}, ReadingCase{"65535", "byte 65535"},
        ReadingCase{"W 1O", "word 0-1 (high byte first)" + kNotANumber + "text after the number" + kReadsZero},
        ReadingCase{"$1G", "byte 0" + kNotANumber + "text after the number" + kReadsZero},
        ReadingCase{"// spare", "byte 0" + kNotANumber + "empty" + kReadsZero},
        ReadingCase{"65536", "byte 65536; warning: offset 65536 lies outside the 65536-byte image, so it reads 0"},
        ReadingCase{"W-2", "word -2--1 (high byte first); warning: offset -2 lies outside the 65536-byte image, so it "
                           "reads 0"},
        ReadingCase{"$FFFFFFFF", "byte -1; warning: offset -1 lies outside the 65536-byte image, so it reads 0"},
        ReadingCase{"W65535", "word 65535-65536 (high byte first); warning: a word at 65535 needs byte 65536, past "
                              "the end of the 65536-byte image, so it reads 0"},
        ReadingCase{"1//" + std::string(98, 'c') + "2",
                    "byte 12; warning: the comment runs past its 100-character span, so the 1 characters behind it "
                    "are part of the address"},
        ReadingCase{"5 //" + std::string(120, 'a'),
                    "byte 0; warning: the comment runs past its 100-character span, so the 22 characters behind it "
                    "are part of the address" +
                        kNotANumber + "text after the number" + kReadsZero}));

// check's bounds warning and the run's reading of the image agree: a warned
// offset reads 0 from an image of 0xFF bytes, any other offset does not.
TEST(ReadingOfLine, WarnsExactlyWhereTheRunReadsNothingOfTheImage) {
  const std::vector<std::uint8_t> image(ostrel::kPlcImageSize, 0xFF);
  for (const bool isWord : {false, true}) {
    for (const long long offset : {static_cast<long long>(INT_MIN), -2LL, -1LL, 0LL, 65534LL, 65535LL, 65536LL,
                                   static_cast<long long>(INT_MAX)}) {
      const std::string line = (isWord ? "W" : "") + std::to_string(offset);
      const blockhost::AddressReading reading = blockhost::ReadingOfLine(line);
      const std::int32_t value = ostrel::ReadImageValue(image.data(), ostrel::ParseAddress(line));
      EXPECT_EQ(reading.warnings.size() == 1, value == 0) << line;
    }
  }
}

TEST(FormatWarningCount, CountsWarningsAndTheLinesThatHaveThem) {
  EXPECT_EQ(blockhost::FormatWarningCount(0, 0, 6), "warnings: 0 in 6 lines");
  EXPECT_EQ(blockhost::FormatWarningCount(0, 0, 1), "warnings: 0 in 1 line");
  EXPECT_EQ(blockhost::FormatWarningCount(3, 2, 7), "warnings: 3 in 2 of 7 lines");
}

}  // namespace
