// Differential: ParseAddress and the integer rule against the plain reading
// in reference_rules.h, on any bytes as one address line; and the diagnosis
// that tools show beside the parser, which must read every line as the
// parser does and name a reason exactly when the number does not convert.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "address.h"
#include "address_diagnosis.h"
#include "integer_rule.h"
#include "reference_rules.h"

namespace {

void Fail(const char* what, const std::string& line, long long production, long long expected) {
  std::fprintf(stderr, "%s differs for a line of %zu bytes: production %lld, reference %lld\n", what,
               line.size(), production, expected);
  std::abort();
}

void CompareAddress(const std::string& line) {
  const ostrel::ParsedAddress parsed = ostrel::ParseAddress(line);
  const reference::Address expected = reference::ParseAddress(line);
  if (parsed.Offset != expected.offset) Fail("offset", line, parsed.Offset, expected.offset);
  if (parsed.IsWord != expected.isWord) Fail("kind", line, parsed.IsWord, expected.isWord);
}

void CompareDiagnosis(const std::string& line) {
  const ostrel::ParsedAddress parsed = ostrel::ParseAddress(line);
  const ostrel::AddressDiagnosis diagnosis = ostrel::DiagnoseAddress(line);
  if (diagnosis.address.Offset != parsed.Offset) Fail("diagnosed offset", line, diagnosis.address.Offset, parsed.Offset);
  if (diagnosis.address.IsWord != parsed.IsWord) Fail("diagnosed kind", line, diagnosis.address.IsWord, parsed.IsWord);
  // The reference converts the line's number exactly when the diagnosis finds no problem.
  const bool converted = diagnosis.problem == ostrel::AddressProblem::kNone;
  if (converted != reference::NumberConverts(line)) Fail("diagnosed outcome", line, converted, !converted);
  if (converted != ostrel::DescribeAddressProblem(diagnosis).empty()) Fail("problem text", line, converted, !converted);
}

// The rule as the system file's count and the settings use it: untrimmed.
void CompareIntegerRule(const std::string& text) {
  constexpr std::int32_t kUntouched = 0x5A5A5A5A;
  std::int32_t value = kUntouched;
  const bool converted = hx::TryConvertInteger(std::string_view(text), value);
  std::int32_t expected = kUntouched;
  const bool expectedConverted = reference::ConvertInteger(text, expected);
  if (converted != expectedConverted) Fail("conversion outcome", text, converted, expectedConverted);
  if (value != expected) Fail("converted value", text, value, expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  CompareAddress(line);
  CompareDiagnosis(line);
  CompareIntegerRule(line);
  return 0;
}
