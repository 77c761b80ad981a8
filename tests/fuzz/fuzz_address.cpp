// Differential: ParseAddress and the integer rule against the plain reading
// in reference_rules.h, on any bytes as one address line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "address.h"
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
  CompareIntegerRule(line);
  return 0;
}
