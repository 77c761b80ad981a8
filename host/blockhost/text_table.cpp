#include "text_table.h"

#include <algorithm>

namespace blockhost {
namespace {

constexpr std::size_t kColumnGap = 2;

}  // namespace

TextTable::TextTable(std::vector<TextColumn> columns) : columns_(std::move(columns)) {}

void TextTable::AddRow(std::vector<std::string> cells) {
  cells.resize(columns_.size());
  rows_.push_back(std::move(cells));
}

std::string TextTable::Line(const std::vector<std::string>& cells, const std::vector<std::size_t>& widths) const {
  std::string line;
  for (std::size_t k = 0; k < columns_.size(); ++k) {
    if (k > 0) line.append(kColumnGap, ' ');
    const std::string& cell = cells[k];
    const std::size_t pad = widths[k] - cell.size();
    if (columns_[k].align == Align::kRight) line.append(pad, ' ');
    line += cell;
    if (columns_[k].align == Align::kLeft) line.append(pad, ' ');
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

std::vector<std::string> TextTable::Lines() const {
  std::vector<std::size_t> widths(columns_.size());
  std::vector<std::string> header(columns_.size());
  for (std::size_t k = 0; k < columns_.size(); ++k) {
    header[k] = columns_[k].header;
    widths[k] = header[k].size();
    for (const auto& row : rows_) widths[k] = std::max(widths[k], row[k].size());
  }
  std::vector<std::string> lines{Line(header, widths)};
  for (const auto& row : rows_) lines.push_back(Line(row, widths));
  return lines;
}

}  // namespace blockhost
