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

namespace hx {

namespace integer_rule_detail {

inline int HexDigitValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

template <class Text>
bool ConvertDecimal(const Text& text, std::size_t pos, bool negative, std::int32_t& value) noexcept {
  const std::size_t end = text.size();
  if (pos == end) return false;
  const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
  std::int64_t magnitude = 0;
  for (; pos < end; ++pos) {
    const char c = text[pos];
    if (c < '0' || c > '9') return false;
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > limit) return false;
  }
  value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  return true;
}

template <class Text>
bool ConvertHexadecimal(const Text& text, std::size_t pos, std::int32_t& value) noexcept {
  const std::size_t end = text.size();
  if (pos == end) return false;
  std::uint64_t bits = 0;
  for (; pos < end; ++pos) {
    const int digit = HexDigitValue(text[pos]);
    if (digit < 0) return false;
    bits = bits * 16 + static_cast<std::uint64_t>(digit);
    if (bits > 0xFFFFFFFFULL) return false;
  }
  value = static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
  return true;
}

}  // namespace integer_rule_detail

// Returns false, leaving value untouched, when the text does not convert.
template <class Text>
bool TryConvertInteger(const Text& text, std::int32_t& value) noexcept {
  using namespace integer_rule_detail;
  std::size_t pos = 0;
  const std::size_t end = text.size();
  while (pos < end && text[pos] == ' ') ++pos;
  if (pos == end) return false;
  const char first = text[pos];
  if (first == '+' || first == '-') return ConvertDecimal(text, pos + 1, first == '-', value);
  if (first == '$' || first == 'x' || first == 'X') return ConvertHexadecimal(text, pos + 1, value);
  if (first == '0' && pos + 1 < end && (text[pos + 1] == 'x' || text[pos + 1] == 'X'))
    return ConvertHexadecimal(text, pos + 2, value);
  return ConvertDecimal(text, pos, false, value);
}

inline bool TryConvertInteger(std::string_view text, std::int32_t& value) noexcept {
  return TryConvertInteger<std::string_view>(text, value);
}

}  // namespace hx
