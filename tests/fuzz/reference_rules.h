#pragma once
// A second, deliberately plain reading of the address rules and the integer
// rule, kept apart from the production code so that the fuzz targets can set
// the two against each other. It copies strings freely and counts digits as
// text: slow, but easy to check against the rules by eye.
#include <cctype>
#include <cstdint>
#include <string>

namespace reference {

struct Address {
  std::int32_t offset = 0;
  bool isWord = false;
};

inline bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

inline bool IsHexDigit(char c) {
  return IsDecimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

inline int DigitValue(char c) {
  if (IsDecimalDigit(c)) return c - '0';
  return std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
}

inline std::string WithoutLeadingZeros(const std::string& digits) {
  std::size_t first = digits.find_first_not_of('0');
  return first == std::string::npos ? std::string() : digits.substr(first);
}

// "digits" (all decimal digits, at least one) compared as numbers with
// "limit" by length first and then character by character.
inline bool DecimalAtMost(const std::string& digits, const std::string& limit) {
  const std::string significant = WithoutLeadingZeros(digits);
  if (significant.size() != limit.size()) return significant.size() < limit.size();
  return significant <= limit;
}

inline bool AllOf(const std::string& text, bool (*test)(char)) {
  for (char c : text)
    if (!test(c)) return false;
  return true;
}

// The integer rule on text as it stands: leading blanks skipped, nothing else
// forgiven. Returns false when the text does not convert.
inline bool ConvertInteger(std::string text, std::int32_t& value) {
  while (!text.empty() && text[0] == ' ') text.erase(0, 1);
  if (text.empty()) return false;

  std::string hexDigits;
  bool isHex = false;
  if (text[0] == '$' || text[0] == 'x' || text[0] == 'X') {
    isHex = true;
    hexDigits = text.substr(1);
  } else if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    isHex = true;
    hexDigits = text.substr(2);
  }
  if (isHex) {
    if (hexDigits.empty() || !AllOf(hexDigits, IsHexDigit)) return false;
    const std::string significant = WithoutLeadingZeros(hexDigits);
    if (significant.size() > 8) return false;
    std::uint32_t bits = 0;
    for (char c : significant) bits = bits * 16u + static_cast<std::uint32_t>(DigitValue(c));
    value = static_cast<std::int32_t>(bits);
    return true;
  }

  bool negative = false;
  std::string digits = text;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    digits = text.substr(1);
  }
  if (digits.empty() || !AllOf(digits, IsDecimalDigit)) return false;
  if (!DecimalAtMost(digits, negative ? "2147483648" : "2147483647")) return false;
  long long magnitude = 0;
  for (char c : WithoutLeadingZeros(digits)) magnitude = magnitude * 10 + (c - '0');
  value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  return true;
}

inline bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 32; }

// Whether the line's number converts, not only whether its offset is 0.
inline bool NumberConverts(const std::string& line, Address* address = nullptr) {
  Address result;
  std::string text = line;

  const std::size_t comment = text.find("//");
  if (comment != std::string::npos) text.erase(comment, 100);

  std::string upper = text;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (!upper.empty() && upper[0] == 'W') {
    text.erase(0, 1);
    result.isWord = true;
  }

  while (!text.empty() && IsBlankOrControl(text.front())) text.erase(0, 1);
  while (!text.empty() && IsBlankOrControl(text.back())) text.pop_back();

  std::int32_t value = 0;
  const bool converted = ConvertInteger(text, value);
  if (converted) result.offset = value;
  if (address != nullptr) *address = result;
  return converted;
}

inline Address ParseAddress(const std::string& line) {
  Address result;
  NumberConverts(line, &result);
  return result;
}

}  // namespace reference
