#pragma once
// The suite's integer rule: the one way text becomes a signed 32-bit number,
// for address lines, the system file's count and numeric settings.
//
//   leading blanks (code 32, nothing else) are skipped;
//   decimal:     [+|-] digits            -2147483648 .. 2147483647, leading zeros are decimal;
//   hexadecimal: ($ | x | X | 0x | 0X) hexdigits, value at most FFFFFFFF, read as signed;
//   the digits run to the end of the text; anything else fails.
//
// Works on any text with size() and operator[] so that callers can convert a
// view spliced from two pieces without building a string.
#include <cstddef>
#include <cstdint>
#include <string_view>

// The address parser reads a number in every line of every simulation step;
// inlined whole, its digits stay in registers.
#if defined(__GNUC__)
#define HX_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define HX_ALWAYS_INLINE inline
#endif

namespace hx {

// Reading a number stops at the first character that is not one of its
// digits; the caller decides what may follow. kNoNumber: no digit at all,
// or the value is out of range.
constexpr std::size_t kNoNumber = static_cast<std::size_t>(-1);

namespace integer_rule_detail {

// Every character's value as a hexadecimal digit, 16 for the others: one
// load per digit instead of a chain of compares.
struct HexDigitTable {
  unsigned char values[256];
  constexpr HexDigitTable() : values() {
    for (int c = 0; c < 256; ++c) values[c] = 16;
    for (int d = 0; d < 10; ++d) values['0' + d] = static_cast<unsigned char>(d);
    for (int d = 0; d < 6; ++d) {
      values['a' + d] = static_cast<unsigned char>(10 + d);
      values['A' + d] = static_cast<unsigned char>(10 + d);
    }
  }
};
inline constexpr HexDigitTable kHexDigits{};

// 0..15, or 16 for a character that is no hexadecimal digit.
HX_ALWAYS_INLINE unsigned HexDigitValue(char c) noexcept {
  return kHexDigits.values[static_cast<unsigned char>(c)];
}

// The accumulators are 32 bits wide: on the 32-bit target 64-bit arithmetic
// costs a pair of instructions or a call for every digit. Each check runs
// before the next digit is taken in, while the accumulator cannot yet wrap.
constexpr std::uint32_t kLargestDecimalBeforeDigit = 214748364u;  // 2147483649 at most after one more digit
constexpr std::uint32_t kLargestHexBeforeDigit = 0x0FFFFFFFu;       // FFFFFFFF at most after one more digit

template <class Text>
HX_ALWAYS_INLINE std::size_t ReadDecimal(const Text& text, std::size_t pos, bool negative, std::int32_t& value) noexcept {
  const std::size_t end = text.size();
  const std::size_t first = pos;
  std::uint32_t magnitude = 0;
  for (; pos < end; ++pos) {
    const unsigned digit = static_cast<unsigned>(static_cast<unsigned char>(text[pos])) - '0';
    if (digit > 9) break;
    if (magnitude > kLargestDecimalBeforeDigit) return kNoNumber;
    magnitude = magnitude * 10 + digit;
  }
  // Once above the limit, the next digit fails the check above: the limit
  // needs looking at only once, at the end.
  if (pos == first || magnitude > (negative ? 2147483648u : 2147483647u)) return kNoNumber;
  // Two's complement by hand: the smallest int32 has no positive twin.
  value = static_cast<std::int32_t>(negative ? 0u - magnitude : magnitude);
  return pos;
}

template <class Text>
HX_ALWAYS_INLINE std::size_t ReadHexadecimal(const Text& text, std::size_t pos, std::int32_t& value) noexcept {
  const std::size_t end = text.size();
  const std::size_t first = pos;
  std::uint32_t bits = 0;
  for (; pos < end; ++pos) {
    const unsigned digit = HexDigitValue(text[pos]);
    if (digit > 15) break;
    if (bits > kLargestHexBeforeDigit) return kNoNumber;
    bits = bits * 16 + digit;
  }
  if (pos == first) return kNoNumber;
  value = static_cast<std::int32_t>(bits);
  return pos;
}

}  // namespace integer_rule_detail

// The number that starts at pos (no blanks skipped): its sign or prefix and
// digits. Returns the position behind its last digit, or kNoNumber, with
// value untouched, when no number of the rule starts there.
template <class Text>
HX_ALWAYS_INLINE std::size_t ReadIntegerAt(const Text& text, std::size_t pos, std::int32_t& value) noexcept {
  using namespace integer_rule_detail;
  const std::size_t end = text.size();
  if (pos >= end) return kNoNumber;
  const char first = text[pos];
  // Most numbers start with a digit other than 0: no prefix to look for.
  if (first >= '1' && first <= '9') return ReadDecimal(text, pos, false, value);
  if (first == '+' || first == '-') return ReadDecimal(text, pos + 1, first == '-', value);
  if (first == '$' || first == 'x' || first == 'X') return ReadHexadecimal(text, pos + 1, value);
  if (first == '0' && pos + 1 < end && (text[pos + 1] == 'x' || text[pos + 1] == 'X'))
    return ReadHexadecimal(text, pos + 2, value);
  return ReadDecimal(text, pos, false, value);
}

namespace integer_rule_detail {

// A short number cannot leave 32 bits: nine decimal digits stay below
// 10^9, eight hexadecimal ones fill 32 bits at most. Its digits are taken in
// without any check, and the count is looked at once, at the end.
constexpr std::size_t kShortDecimalDigits = 9;
constexpr std::size_t kShortHexDigits = 8;

// pos: the number's first digit, whose value is digit. The caller has
// looked at it already, so the loop takes it in before it looks again.
HX_ALWAYS_INLINE const char* ReadShortDecimal(const char* pos, unsigned digit, bool negative, std::int32_t& value) noexcept {
  const char* const first = pos;
  std::uint32_t magnitude = 0;
  do {
    magnitude = magnitude * 10 + digit;
    digit = static_cast<unsigned>(static_cast<unsigned char>(*++pos)) - '0';
  } while (digit <= 9);
  if (static_cast<std::size_t>(pos - first) > kShortDecimalDigits) return nullptr;
  value = static_cast<std::int32_t>(negative ? 0u - magnitude : magnitude);
  return pos;
}

// pos: where the digits should start, behind the prefix.
HX_ALWAYS_INLINE const char* ReadShortHexadecimal(const char* pos, std::int32_t& value) noexcept {
  const char* const first = pos;
  unsigned digit = HexDigitValue(*pos);
  if (digit > 15) return nullptr;
  std::uint32_t bits = 0;
  do {
    bits = bits * 16 + digit;
    digit = HexDigitValue(*++pos);
  } while (digit <= 15);
  if (static_cast<std::size_t>(pos - first) > kShortHexDigits) return nullptr;
  value = static_cast<std::int32_t>(bits);
  return pos;
}

}  // namespace integer_rule_detail

// The quick way for text that ends in a NUL (a std::string's own): the NUL
// is no digit, so it stops every digit loop and no bound is checked per
// character. Reads the number of the rule that starts at text (no blanks
// skipped) if it is short, at most 9 decimal or 8 hexadecimal digits, and
// returns the character behind its last digit. Returns nullptr, value
// untouched, when no short number starts there: then none at all, or a
// longer one that ReadIntegerAt decides on (leading zeros, overflow).
HX_ALWAYS_INLINE const char* ReadShortIntegerInTerminated(const char* text, std::int32_t& value) noexcept {
  using namespace integer_rule_detail;
  const unsigned first = static_cast<unsigned char>(text[0]);
  if (first >= '0' && first <= '9') {
    // A "0" is a digit of its own unless an "x" makes it a prefix.
    if (first == '0' && (static_cast<unsigned char>(text[1]) | 0x20) == 'x') return ReadShortHexadecimal(text + 2, value);
    return ReadShortDecimal(text, first - '0', false, value);
  }
  if (first == '$' || (first | 0x20) == 'x') return ReadShortHexadecimal(text + 1, value);
  if (first == '+' || first == '-') {
    const unsigned digit = static_cast<unsigned>(static_cast<unsigned char>(text[1])) - '0';
    if (digit > 9) return nullptr;
    return ReadShortDecimal(text + 1, digit, first == '-', value);
  }
  return nullptr;
}

// Returns false, leaving value untouched, when the text does not convert.
template <class Text>
bool TryConvertInteger(const Text& text, std::int32_t& value) noexcept {
  std::size_t pos = 0;
  const std::size_t end = text.size();
  while (pos < end && text[pos] == ' ') ++pos;
  std::int32_t read = 0;
  if (ReadIntegerAt(text, pos, read) != end) return false;
  value = read;
  return true;
}

inline bool TryConvertInteger(std::string_view text, std::int32_t& value) noexcept {
  return TryConvertInteger<std::string_view>(text, value);
}

}  // namespace hx
