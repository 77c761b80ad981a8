// The settings' text conversion: every setting of the suite's record given a
// text made by the fuzzer, applied over the defaults and checked against the plain reading of the integer rule (used
// as it stands: leading blanks skipped, nothing trimmed at the end).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hx_config.h"
#include "reference_rules.h"

namespace {

[[noreturn]] void Fail(const char* valueName, const char* what, long long production, long long expected) {
  std::fprintf(stderr, "setting \"%s\": %s: production %lld, reference %lld\n", valueName, what, production,
               expected);
  std::abort();
}

// What a setting's text makes of its field, given the field's default.
bool ExpectedFrom(const std::string& text, bool fallback) {
  std::int32_t number = 0;
  return reference::ConvertInteger(text, number) ? number != 0 : fallback;
}
std::uint8_t ExpectedFrom(const std::string& text, std::uint8_t fallback) {
  std::int32_t number = 0;
  return reference::ConvertInteger(text, number) ? static_cast<std::uint8_t>(static_cast<std::uint32_t>(number) % 256)
                                                 : fallback;
}
std::uint32_t ExpectedFrom(const std::string& text, std::uint32_t fallback) {
  std::int32_t number = 0;
  return reference::ConvertInteger(text, number) ? static_cast<std::uint32_t>(number) : fallback;
}
std::string ExpectedFrom(const std::string& text, const std::string&) { return text; }

void Compare(const char* valueName, bool field, bool expected) {
  // A Boolean field holds exactly 0 or 1 in its byte.
  unsigned char byte = 0;
  std::memcpy(&byte, &field, 1);
  if (byte > 1) Fail(valueName, "Boolean byte", byte, expected);
  if (field != expected) Fail(valueName, "Boolean", field, expected);
}
void Compare(const char* valueName, std::uint8_t field, std::uint8_t expected) {
  if (field != expected) Fail(valueName, "8-bit value", field, expected);
}
void Compare(const char* valueName, std::uint32_t field, std::uint32_t expected) {
  if (field != expected) Fail(valueName, "colour", field, expected);
}
void Compare(const char* valueName, const std::string& field, const std::string& expected) {
  if (field != expected) Fail(valueName, "text length", static_cast<long long>(field.size()),
                              static_cast<long long>(expected.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  hx::THXOptions options = hx::DefaultOptions("C:\\TEMP\\");

  hx::ForEachSetting(options, [&](const char* valueName, auto& field) {
    const std::string text = input.ConsumeRandomLengthString(64);
    const auto expected = ExpectedFrom(text, field);
    hx::AssignSettingText(field, text);
    Compare(valueName, field, expected);
    return true;
  });

  return 0;
}
