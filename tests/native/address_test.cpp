#include "address.h"

#include <gtest/gtest.h>

#include <string>

using ostrel::ParseAddress;

namespace {

struct AddressCase {
  std::string line;
  std::int32_t offset;
  bool isWord;
};

void PrintTo(const AddressCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class ParseAddressCases : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ParseAddressCases, YieldsOffsetAndKind) {
  const AddressCase& c = GetParam();
  const std::string stored = c.line;
  const ostrel::ParsedAddress parsed = ParseAddress(c.line);
  EXPECT_EQ(parsed.Offset, c.offset);
  EXPECT_EQ(parsed.IsWord, c.isWord);
  EXPECT_EQ(c.line, stored);
}

const std::string kLongComment = "5 //" + std::string(120, 'a');
// The comment span is exactly 100 characters: "//" and 98 more. The digits
// behind it survive and join what stands before the comment.
const std::string kDigitsBehindComment = "1//" + std::string(98, 'c') + "2";
const std::string kCommentEndsAtSpan = "W7//" + std::string(98, 'c');

INSTANTIATE_TEST_SUITE_P(
    ParseAddress, ParseAddressCases,
    ::testing::Values(
        AddressCase{"12", 12, false}, AddressCase{"W12", 12, true}, AddressCase{"w12", 12, true},
        AddressCase{"W12 // motor", 12, true}, AddressCase{"W $10", 16, true}, AddressCase{"// note", 0, false},
        AddressCase{"", 0, false}, AddressCase{"W", 0, true}, AddressCase{" W4", 0, false},
        AddressCase{"\t12\t", 12, false}, AddressCase{"12W", 0, false}, AddressCase{"1 2", 0, false},
        AddressCase{"010", 10, false}, AddressCase{"+7", 7, false}, AddressCase{"$1A", 26, false},
        AddressCase{"0x1a", 26, false}, AddressCase{"x1A", 26, false}, AddressCase{"$000000010", 16, false},
        AddressCase{"$FFFFFFFF", -1, false}, AddressCase{"$100000000", 0, false}, AddressCase{"-$10", 0, false},
        AddressCase{"-0x10", 0, false}, AddressCase{kLongComment, 0, false}, AddressCase{"2147483648", 0, false},
        AddressCase{"-2147483648", -2147483648, false}, AddressCase{kDigitsBehindComment, 12, false},
        AddressCase{kCommentEndsAtSpan, 7, true}, AddressCase{"W//x", 0, true}, AddressCase{"//W5", 0, false},
        AddressCase{"WW5", 0, true}, AddressCase{"\xE4", 0, false}, AddressCase{"W\x7f" "5", 0, true},
        AddressCase{"12 \r", 12, false}, AddressCase{"0x", 0, false}, AddressCase{"0x//c", 0, false},
        AddressCase{"12 / 3", 0, false}, AddressCase{"12/", 0, false}, AddressCase{"W 12 ///", 12, true},
        AddressCase{"2147483647 // max", 2147483647, false}, AddressCase{"-2147483649", 0, false},
        AddressCase{"$FFFFFFFF0", 0, false}, AddressCase{"$0000000000000001", 1, false},
        AddressCase{"0000000000002147483647", 2147483647, false}, AddressCase{"7 " + kLongComment, 0, false},
        AddressCase{"W3 //" + std::string(98, 'c'), 3, true}, AddressCase{"W3 //" + std::string(99, 'c'), 0, true},
        // A NUL inside the line is a control character like any other:
        // trimmed at the end, stray between digits.
        AddressCase{std::string("12\0", 3), 12, false}, AddressCase{std::string("W1\0" "2", 4), 0, true},
        AddressCase{std::string("\0" "5", 2), 5, false}, AddressCase{"999999999", 999999999, false},
        AddressCase{"1000000000 // ten digits", 1000000000, false}, AddressCase{"-999999999", -999999999, false},
        AddressCase{"W$7FFFFFFF // x", 2147483647, true}, AddressCase{"$0FFFFFFFF", -1, false}));

// Every "//" of a line is found first where it first starts, wherever the
// slashes fall: every line of up to 12 characters made of "/" and "a".
TEST(FindCommentMarker, AgreesWithAPlainSearchOnEveryShortLineOfSlashes) {
  for (std::size_t length = 0; length <= 12; ++length) {
    for (unsigned bits = 0; bits < (1u << length); ++bits) {
      std::string line(length, 'a');
      for (std::size_t i = 0; i < length; ++i)
        if (bits & (1u << i)) line[i] = '/';
      ASSERT_EQ(ostrel::FindCommentMarker(line), line.find("//")) << line;
    }
  }
}

bool operator==(const ostrel::ParsedAddress& a, const ostrel::ParsedAddress& b) {
  return a.Offset == b.Offset && a.IsWord == b.IsWord;
}

// The one-pass parse of usual lines gives what the step-by-step rules give,
// for every line of up to five characters over an alphabet of the
// characters that matter to either, and for those lines in front of short
// and long comments.
TEST(ParseAddress, UsualLineParseAgreesWithTheRulesStepByStep) {
  const char alphabet[] = {'W', 'w', ' ', '\t', '1', '0', 'x', 'X', '$', '/', '-', '+', 'F', 'g', '\xE4'};
  const std::string tails[] = {"", "//c", "//" + std::string(98, 'c'), "//" + std::string(99, 'c') + "5"};
  std::string line;
  for (std::size_t length = 0; length <= 5; ++length) {
    std::size_t combinations = 1;
    for (std::size_t i = 0; i < length; ++i) combinations *= sizeof alphabet;
    for (std::size_t n = 0; n < combinations; ++n) {
      line.clear();
      for (std::size_t i = 0, rest = n; i < length; ++i, rest /= sizeof alphabet) line += alphabet[rest % sizeof alphabet];
      for (const std::string& tail : tails) {
        const std::string text = line + tail;
        ASSERT_TRUE(ParseAddress(text) == ostrel::ParseAddressAnyLine(text)) << '"' << text << '"';
      }
    }
  }
}

// The one-pass parse takes numbers of up to 9 decimal or 8 hexadecimal
// digits and leaves longer ones to the rules: around those limits, with
// leading zeros, signs, a word marker, comments and NULs behind the
// number, both ways agree.
TEST(ParseAddress, UsualLineParseAgreesWithTheRulesAtItsDigitLimits) {
  const std::string numbers[] = {
      "1", std::string(8, '9'), std::string(9, '9'), std::string(10, '9'), std::string(9, '0') + "1",
      std::string(12, '0') + "7", "2147483647", "2147483648", "4294967296", "-" + std::string(9, '9'),
      "-" + std::string(10, '1'), "-2147483648", "+" + std::string(9, '0') + "1", "$" + std::string(8, 'F'),
      "$" + std::string(9, 'F'), "$0" + std::string(8, 'f'), "0x" + std::string(8, 'A'), "0X1" + std::string(8, '0'),
      "x" + std::string(7, 'f'), "0x0" + std::string(9, '0') + "1"};
  const std::string fronts[] = {"", "W", "w  "};
  const std::string backs[] = {"", " ", "  // c", "//", std::string(1, '\0'), std::string("\0//", 3),
                               std::string(" \0" "1", 3), "//" + std::string(98, 'c')};
  for (const std::string& number : numbers)
    for (const std::string& front : fronts)
      for (const std::string& back : backs) {
        const std::string text = front + number + back;
        ASSERT_TRUE(ParseAddress(text) == ostrel::ParseAddressAnyLine(text)) << '"' << text << '"';
      }
}

}  // namespace
