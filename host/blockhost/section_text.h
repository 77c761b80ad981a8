#pragma once
// A block section as the system file holds it: the count in decimal, then
// one line per address, every line ended by CR LF. blockhost writes this text
// only to hand lines to a block through its own ReadFromFile; models are
// always written by the block's WriteToFile.
#include <string>
#include <string_view>
#include <vector>

namespace blockhost {

std::string FormatSectionText(const std::vector<std::string>& lines);

// A line holding CR, LF or NUL would break the section into other lines.
bool FitsOnOneSectionLine(std::string_view line) noexcept;

// The address lines of a section as the block's own reader takes them from
// these bytes (count and line rules included): what a block that wrote the
// section holds.
std::vector<std::string> SectionLines(std::string_view bytes);

}  // namespace blockhost
