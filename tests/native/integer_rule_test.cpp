/*
 * Checks the conversion of text to a 32-bit integer against a table of accepted and refused texts.
 * Each case runs once, comparing both the success flag and the target variable.
 */
#include "integer_rule.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct IntegerCase {
  std::string text;
  std::optional<std::int32_t> value;  // empty: the conversion fails
};

void PrintTo(const IntegerCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class IntegerRuleCases : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerRuleCases, ConvertsOrFails) {
  const IntegerCase& c = GetParam();
  // No case expects this number, so finding it afterwards shows that nothing was written.
  std::int32_t value = 0x5EED;
  const bool converted = hx::TryConvertInteger(c.text, value);
  ASSERT_EQ(converted, c.value.has_value());
  EXPECT_EQ(value, c.value.value_or(0x5EED)) << "a failure leaves the target untouched";
}

// Hexadecimal digits fill all 32 bits, so $FFFFFFFF is -1 and $80000000 the lowest integer, while
// decimal 2147483648 is out of range and fails. Leading zeros do not count towards the length. A
// sign is accepted before decimal digits but not together with a hex prefix, and only leading
// spaces are skipped, not tabs.
INSTANTIATE_TEST_SUITE_P(
    TryConvertInteger, IntegerRuleCases,
    ::testing::Values(
        IntegerCase{"0", 0}, IntegerCase{"2147483647", 2147483647}, IntegerCase{"-2147483648", INT32_MIN},
        IntegerCase{"2147483648", {}}, IntegerCase{"-2147483649", {}}, IntegerCase{"99999999999999999999", {}},
        IntegerCase{"000000000000000000042", 42}, IntegerCase{"-0", 0}, IntegerCase{"+", {}}, IntegerCase{"-", {}},
        IntegerCase{"$80000000", INT32_MIN}, IntegerCase{"$FFFFFFFF", -1}, IntegerCase{"$7fffffff", INT32_MAX},
        IntegerCase{"$100000000", {}}, IntegerCase{"$0000000000FF", 255}, IntegerCase{"0X1F", 31},
        IntegerCase{"X1f", 31}, IntegerCase{"$", {}}, IntegerCase{"0x", {}}, IntegerCase{"x", {}},
        IntegerCase{"+$10", {}}, IntegerCase{"-x10", {}}, IntegerCase{"+0x10", {}}, IntegerCase{"$-1", {}},
        IntegerCase{"   2", 2}, IntegerCase{" $2", 2}, IntegerCase{"\t2", {}}, IntegerCase{"2 ", {}},
        IntegerCase{"", {}}, IntegerCase{"   ", {}}, IntegerCase{"- 1", {}}, IntegerCase{"1e3", {}},
        IntegerCase{"$G", {}}, IntegerCase{"0$1", {}}, IntegerCase{"00x1", {}}));

}  // namespace
