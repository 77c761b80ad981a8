#include "address_diagnosis.h"

#include <cstdint>

namespace ostrel {
namespace {

// The comment removes the "//" and the 98 characters after it, no more.
constexpr std::size_t kCommentSpan = 100;
constexpr std::uint64_t kLargestHexValue = 0xFFFFFFFFULL;
constexpr std::uint64_t kLargestPositive = 2147483647ULL;
constexpr std::uint64_t kLargestNegativeMagnitude = 2147483648ULL;

bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 32; }
bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (IsDecimalDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool StartsWithHexPrefix(std::string_view text) {
  if (text.empty()) return false;
  if (text[0] == '$' || text[0] == 'x' || text[0] == 'X') return true;
  return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

std::size_t HexPrefixLength(std::string_view text) { return text[0] == '0' ? 2 : 1; }

// The line without its comment span; notes text that survives behind the span.
std::string WithoutComment(std::string_view line, AddressDiagnosis& diagnosis) {
  const std::size_t comment = line.find("//");
  if (comment == std::string_view::npos) return std::string(line);
  std::string text(line.substr(0, comment));
  if (line.size() - comment <= kCommentSpan) return text;
  const std::string_view behind = line.substr(comment + kCommentSpan);
  text += behind;
  diagnosis.charactersBehindComment = behind.size();
  for (char c : behind)
    if (!IsBlankOrControl(c)) diagnosis.commentPastSpan = true;
  return text;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlankOrControl(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlankOrControl(text.back())) text.remove_suffix(1);
  return text;
}

// Digits from the start of digits up to its end, in the given base; the
// problem when they do not make a number no larger than limit.
AddressProblem ConvertDigits(std::string_view digits, unsigned base, std::uint64_t limit, AddressProblem noDigits,
                             std::uint64_t& value) {
  std::size_t count = 0;
  while (count < digits.size()) {
    const int digit = base == 16 ? HexValue(digits[count]) : (IsDecimalDigit(digits[count]) ? digits[count] - '0' : -1);
    if (digit < 0) break;
    ++count;
  }
  if (count == 0) return noDigits;
  if (count < digits.size()) return AddressProblem::kTextAfterNumber;
  value = 0;
  for (char c : digits) {
    value = value * base + static_cast<std::uint64_t>(HexValue(c));
    if (value > limit) return AddressProblem::kOutOfRange;
  }
  return AddressProblem::kNone;
}

AddressProblem ConvertNumber(std::string_view text, std::string& marker, std::int32_t& offset) {
  if (text.empty()) return AddressProblem::kEmpty;
  std::uint64_t value = 0;
  if (StartsWithHexPrefix(text)) {
    const std::size_t prefix = HexPrefixLength(text);
    marker = std::string(text.substr(0, prefix));
    const AddressProblem problem =
        ConvertDigits(text.substr(prefix), 16, kLargestHexValue, AddressProblem::kNoDigitsAfterPrefix, value);
    if (problem == AddressProblem::kNone) offset = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    return problem;
  }
  const bool hasSign = text[0] == '+' || text[0] == '-';
  const bool negative = text[0] == '-';
  if (hasSign) {
    marker = std::string(1, text[0]);
    if (StartsWithHexPrefix(text.substr(1))) return AddressProblem::kSignBeforeHexPrefix;
  }
  const AddressProblem problem =
      ConvertDigits(text.substr(hasSign ? 1 : 0), 10, negative ? kLargestNegativeMagnitude : kLargestPositive,
                    hasSign ? AddressProblem::kNoDigitsAfterSign : AddressProblem::kNoDigits, value);
  if (problem == AddressProblem::kNone)
    offset = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(value)) : static_cast<std::int32_t>(value);
  return problem;
}

}  // namespace

AddressDiagnosis DiagnoseAddress(std::string_view line) {
  AddressDiagnosis diagnosis;
  std::string text = WithoutComment(line, diagnosis);
  // Only the very first character marks a word; a blank before it hides it.
  if (!text.empty() && (text[0] == 'W' || text[0] == 'w')) {
    diagnosis.address.IsWord = true;
    text.erase(0, 1);
  }
  std::int32_t offset = 0;
  const std::string_view number = Trimmed(text);
  diagnosis.problem = ConvertNumber(number, diagnosis.marker, offset);
  if (diagnosis.problem == AddressProblem::kNone) diagnosis.address.Offset = offset;
  const bool startsWithW = !number.empty() && (number[0] == 'W' || number[0] == 'w');
  if (diagnosis.problem == AddressProblem::kNoDigits && startsWithW && !diagnosis.address.IsWord)
    diagnosis.problem = AddressProblem::kHiddenWordMarker;
  return diagnosis;
}

std::string DescribeAddressProblem(const AddressDiagnosis& diagnosis) {
  switch (diagnosis.problem) {
    case AddressProblem::kNone:
      return "";
    case AddressProblem::kEmpty:
      return "empty";
    case AddressProblem::kNoDigits:
      return "no digits at the start";
    case AddressProblem::kHiddenWordMarker:
      return "a blank before the W keeps it from marking a word";
    case AddressProblem::kNoDigitsAfterSign:
    case AddressProblem::kNoDigitsAfterPrefix:
      return "no digits after " + diagnosis.marker;
    case AddressProblem::kSignBeforeHexPrefix:
      return "sign before a hexadecimal prefix";
    case AddressProblem::kTextAfterNumber:
      return "text after the number";
    case AddressProblem::kOutOfRange:
      return "out of range";
  }
  return "";
}

}  // namespace ostrel
