#include "writes_trace.h"

#include <algorithm>

#include "integer_rule.h"
#include "plc_image.h"

namespace blockhost {
namespace {

constexpr int kFieldsPerRow = 3;
constexpr std::int32_t kMaxByteValue = 255;

std::string_view TrimBlanks(std::string_view text) {
  const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t comma = line.find(',');
    fields.push_back(TrimBlanks(line.substr(0, comma)));
    if (comma == std::string_view::npos) return fields;
    line.remove_prefix(comma + 1);
  }
}

bool IsHeader(const std::vector<std::string_view>& fields) {
  return fields.size() == kFieldsPerRow && fields[0] == "step" && fields[1] == "offset" && fields[2] == "value";
}

// Empty when the row parsed into write.
std::string ParseRow(const std::vector<std::string_view>& fields, ImageWrite& write) {
  if (fields.size() != kFieldsPerRow) return "expected 3 fields: step,offset,value";
  std::int32_t step = 0, offset = 0, value = 0;
  if (!hx::TryConvertInteger(fields[0], step)) return "step is not an integer";
  if (!hx::TryConvertInteger(fields[1], offset)) return "offset is not an integer";
  if (!hx::TryConvertInteger(fields[2], value)) return "value is not an integer";
  if (step < 1) return "step must be 1 or more";
  if (offset < 0 || static_cast<std::uint32_t>(offset) >= ostrel::kPlcImageSize)
    return "offset lies outside the image (0..65535)";
  if (value < 0 || value > kMaxByteValue) return "value is not a byte (0..255)";
  write = {step, static_cast<std::uint32_t>(offset), static_cast<std::uint8_t>(value)};
  return {};
}

}  // namespace

WritesTrace ParseWritesTrace(std::string_view text) {
  WritesTrace trace;
  bool seenRow = false;
  for (int lineNumber = 1; !text.empty(); ++lineNumber) {
    const std::size_t newline = text.find('\n');
    const std::string_view line = TrimBlanks(text.substr(0, newline));
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    if (line.empty() || line.front() == '#') continue;
    const std::vector<std::string_view> fields = SplitFields(line);
    const bool firstRow = !seenRow;
    seenRow = true;
    if (firstRow && IsHeader(fields)) continue;
    ImageWrite write;
    std::string error = ParseRow(fields, write);
    if (!error.empty()) {
      trace.writes.clear();
      trace.error = std::move(error);
      trace.errorLine = lineNumber;
      return trace;
    }
    trace.writes.push_back(write);
  }
  std::stable_sort(trace.writes.begin(), trace.writes.end(),
                   [](const ImageWrite& a, const ImageWrite& b) { return a.step < b.step; });
  return trace;
}

}  // namespace blockhost
