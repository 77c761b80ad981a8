#pragma once
// What an address line of an "Ostrel Output" block really reads, in words:
// "byte 12", "word 12-13 (high byte first)", and a warning for every way the
// line reads something other than what it seems to say. The offset and kind
// are the block's own (ParseAddress); the reasons come from the diagnosis
// beside it; the image's bounds are the run's (an offset outside the image
// reads 0).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace blockhost {

struct AddressReading {
  std::int64_t offset = 0;            // as the block reads it
  bool isWord = false;
  std::string reads;                  // "byte 12" or "word 12-13 (high byte first)"
  std::vector<std::string> warnings;  // each a sentence without the word "warning"
};

AddressReading ReadingOfLine(std::string_view line);

// The reading and its warnings on one line: "byte 0; warning: ...; warning: ...".
std::string FormatReading(const AddressReading& reading);

// The closing line of a check: "warnings: 0 in 6 lines", "warnings: 3 in 2 of 6 lines".
std::string FormatWarningCount(std::size_t warnings, std::size_t linesWithWarnings, std::size_t lines);

}  // namespace blockhost
