/*
 * Builds the table's lines as strings and leaves writing them to the caller. Values are not
 * quoted, since FormatExtendedValue gives only digits, a sign, or '#' and hex, never a comma.
 */
#include "csv_table.h"

#include "extended_value.h"

namespace blockhost {

std::string CsvQuote(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string CsvHeaderLine(const std::vector<std::string>& outputNames) {
  std::string line = "step";
  for (const std::string& name : outputNames) line += "," + CsvQuote(name);
  line += '\n';
  return line;
}

std::string CsvRowLine(long long step, const unsigned char* outputs, int count) {
  std::string line = std::to_string(step);
  // Value k starts at byte 10 * k.
  for (int k = 0; k < count; ++k) line += "," + FormatExtendedValue(outputs + kExtendedValueSize * k);
  line += '\n';
  return line;
}

}  // namespace blockhost
