#include "address_diagnosis.h"

#include <gtest/gtest.h>

#include <string>

#include "address.h"

using ostrel::AddressProblem;

namespace {

struct DiagnosisCase {
  std::string line;
  std::int32_t offset;
  bool isWord;
  AddressProblem problem;
  std::string description;  // DescribeAddressProblem's words
  bool commentPastSpan;
};

void PrintTo(const DiagnosisCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class DiagnoseAddressCases : public ::testing::TestWithParam<DiagnosisCase> {};

TEST_P(DiagnoseAddressCases, GivesTheParsersReadingAndTheReason) {
  const DiagnosisCase& c = GetParam();
  const ostrel::AddressDiagnosis diagnosis = ostrel::DiagnoseAddress(c.line);
  EXPECT_EQ(diagnosis.address.Offset, c.offset);
  EXPECT_EQ(diagnosis.address.IsWord, c.isWord);
  EXPECT_EQ(diagnosis.problem, c.problem);
  EXPECT_EQ(ostrel::DescribeAddressProblem(diagnosis), c.description);
  EXPECT_EQ(diagnosis.commentPastSpan, c.commentPastSpan);
  // The block's own parser reads the same.
  const ostrel::ParsedAddress parsed = ostrel::ParseAddress(c.line);
  EXPECT_EQ(parsed.Offset, diagnosis.address.Offset);
  EXPECT_EQ(parsed.IsWord, diagnosis.address.IsWord);
}

constexpr AddressProblem kNone = AddressProblem::kNone;
const std::string kLongComment = "5 //" + std::string(120, 'a');
const std::string kDigitsBehindComment = "1//" + std::string(98, 'c') + "2";
const std::string kBlanksBehindComment = "7//" + std::string(98, 'c') + " \t ";
const std::string kWordMarkerBehindComment = "//" + std::string(98, 'c') + "W5";

INSTANTIATE_TEST_SUITE_P(
    DiagnoseAddress, DiagnoseAddressCases,
    ::testing::Values(
        DiagnosisCase{"12", 12, false, kNone, "", false},
        DiagnosisCase{"w12 // motor", 12, true, kNone, "", false},
        DiagnosisCase{"W $10", 16, true, kNone, "", false},
        DiagnosisCase{"\t12\t", 12, false, kNone, "", false},
        DiagnosisCase{"$FFFFFFFF", -1, false, kNone, "", false},
        DiagnosisCase{"-2147483648", -2147483648, false, kNone, "", false},
        DiagnosisCase{"0X00000001A", 26, false, kNone, "", false},
        DiagnosisCase{"", 0, false, AddressProblem::kEmpty, "empty", false},
        DiagnosisCase{"// note", 0, false, AddressProblem::kEmpty, "empty", false},
        DiagnosisCase{"W", 0, true, AddressProblem::kEmpty, "empty", false},
        DiagnosisCase{" W4", 0, false, AddressProblem::kHiddenWordMarker,
                      "a blank before the W keeps it from marking a word", false},
        DiagnosisCase{"WW4", 0, true, AddressProblem::kNoDigits, "no digits at the start", false},
        DiagnosisCase{"O1", 0, false, AddressProblem::kNoDigits, "no digits at the start", false},
        DiagnosisCase{"W 1O", 0, true, AddressProblem::kTextAfterNumber, "text after the number", false},
        DiagnosisCase{"12h", 0, false, AddressProblem::kTextAfterNumber, "text after the number", false},
        DiagnosisCase{"$1G", 0, false, AddressProblem::kTextAfterNumber, "text after the number", false},
        DiagnosisCase{"1 2", 0, false, AddressProblem::kTextAfterNumber, "text after the number", false},
        DiagnosisCase{"12\xA0", 0, false, AddressProblem::kTextAfterNumber, "text after the number", false},
        DiagnosisCase{"\xE4", 0, false, AddressProblem::kNoDigits, "no digits at the start", false},
        DiagnosisCase{"$", 0, false, AddressProblem::kNoDigitsAfterPrefix, "no digits after $", false},
        DiagnosisCase{"0x", 0, false, AddressProblem::kNoDigitsAfterPrefix, "no digits after 0x", false},
        DiagnosisCase{"XG", 0, false, AddressProblem::kNoDigitsAfterPrefix, "no digits after X", false},
        DiagnosisCase{"-", 0, false, AddressProblem::kNoDigitsAfterSign, "no digits after -", false},
        DiagnosisCase{"+ 5", 0, false, AddressProblem::kNoDigitsAfterSign, "no digits after +", false},
        DiagnosisCase{"-$10", 0, false, AddressProblem::kSignBeforeHexPrefix, "sign before a hexadecimal prefix", false},
        DiagnosisCase{"+0x10", 0, false, AddressProblem::kSignBeforeHexPrefix, "sign before a hexadecimal prefix",
                      false},
        DiagnosisCase{"2147483648", 0, false, AddressProblem::kOutOfRange, "out of range", false},
        DiagnosisCase{"-2147483649", 0, false, AddressProblem::kOutOfRange, "out of range", false},
        DiagnosisCase{"$100000000", 0, false, AddressProblem::kOutOfRange, "out of range", false},
        DiagnosisCase{kLongComment, 0, false, AddressProblem::kTextAfterNumber, "text after the number", true},
        DiagnosisCase{kDigitsBehindComment, 12, false, kNone, "", true},
        DiagnosisCase{kBlanksBehindComment, 7, false, kNone, "", false},
        DiagnosisCase{kWordMarkerBehindComment, 5, true, kNone, "", true}));

TEST(DiagnoseAddress, CountsTheCharactersBehindTheCommentSpan) {
  EXPECT_EQ(ostrel::DiagnoseAddress("5 //" + std::string(120, 'a')).charactersBehindComment, 22u);
  EXPECT_EQ(ostrel::DiagnoseAddress("5 //" + std::string(98, 'a')).charactersBehindComment, 0u);
}

}  // namespace
