#include "section_text.h"

namespace blockhost {
namespace {
constexpr std::string_view kLineEnd = "\r\n";
}

std::string FormatSectionText(const std::vector<std::string>& lines) {
  std::string text = std::to_string(lines.size());
  text += kLineEnd;
  for (const std::string& line : lines) {
    text += line;
    text += kLineEnd;
  }
  return text;
}

bool FitsOnOneSectionLine(std::string_view line) noexcept {
  return line.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace blockhost
