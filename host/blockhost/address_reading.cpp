/*
 * Puts into words which bytes an address line reads and what is odd about it. ReadingOfLine takes
 * offset and kind from the parser and the reasons for warnings from a separate diagnosis of the
 * same line, and the Format functions join the finished texts.
 */
#include "address_reading.h"

#include <cstdint>

#include "address.h"
#include "address_diagnosis.h"
#include "plc_image.h"

namespace blockhost {
namespace {

std::string KindAndPlace(ostrel::ParsedAddress address) {
  // Held in 64 bits, where the offset + 1 below cannot overflow for a 32-bit offset.
  const std::int64_t offset = address.Offset;
  if (!address.IsWord) return "byte " + std::to_string(offset);
  return "word " + std::to_string(offset) + "-" + std::to_string(offset + 1) + " (high byte first)";
}

// The run reads 0, and nothing of the image, for what does not lie wholly inside it.
void AddImageBoundsWarning(ostrel::ParsedAddress address, std::vector<std::string>& warnings) {
  const std::int64_t offset = address.Offset;
  const std::int64_t size = static_cast<std::int64_t>(ostrel::kPlcImageSize);
  const std::string image = "the " + std::to_string(size) + "-byte image";
  // With an image of 100 bytes, say, offset 99 passes as a byte, but a word there needs byte 100
  // and is warned about; offset 100 is outside for both kinds.
  if (offset < 0 || offset >= size) {
    warnings.push_back("offset " + std::to_string(offset) + " lies outside " + image + ", so it reads 0");
  } else if (address.IsWord && offset + 1 >= size) {
    warnings.push_back("a word at " + std::to_string(offset) + " needs byte " + std::to_string(offset + 1) +
                       ", past the end of " + image + ", so it reads 0");
  }
}

}  // namespace

AddressReading ReadingOfLine(std::string_view line) {
  const ostrel::ParsedAddress address = ostrel::ParseAddress(line);
  const ostrel::AddressDiagnosis diagnosis = ostrel::DiagnoseAddress(line);
  AddressReading reading;
  reading.offset = address.Offset;
  reading.isWord = address.IsWord;
  reading.reads = KindAndPlace(address);
  if (diagnosis.commentPastSpan)
    reading.warnings.push_back("the comment runs past its 100-character span, so the " +
                               std::to_string(diagnosis.charactersBehindComment) +
                               " characters behind it are part of the address");
  // The bounds are checked only for a real number. This test is separate from the one above, so a
  // line can carry two warnings.
  if (diagnosis.problem != ostrel::AddressProblem::kNone)
    reading.warnings.push_back("not a number (" + ostrel::DescribeAddressProblem(diagnosis) +
                               "), so it reads offset 0");
  else
    AddImageBoundsWarning(address, reading.warnings);
  return reading;
}

std::string FormatReading(const AddressReading& reading) {
  std::string text = reading.reads;
  for (const std::string& warning : reading.warnings) text += "; warning: " + warning;
  return text;
}

std::string FormatWarningCount(std::size_t warnings, std::size_t linesWithWarnings, std::size_t lines) {
  std::string text = "warnings: " + std::to_string(warnings) + " in ";
  if (warnings > 0) text += std::to_string(linesWithWarnings) + " of ";
  // The plural follows the total of lines: 1, 1 and 1 give "warnings: 1 in 1 of 1 line".
  return text + std::to_string(lines) + (lines == 1 ? " line" : " lines");
}

}  // namespace blockhost
