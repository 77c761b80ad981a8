#pragma once
// A plain-text table: a header row and rows of cells, each column as wide
// as its widest cell, columns two blanks apart, no trailing blanks. ASCII
// only, so that it reads the same on any console, in a file and in a mail.
#include <cstddef>
#include <string>
#include <vector>

namespace blockhost {

enum class Align { kLeft, kRight };

struct TextColumn {
  std::string header;
  Align align = Align::kLeft;
};

class TextTable {
 public:
  explicit TextTable(std::vector<TextColumn> columns);

  // A row of cells, one per column (missing cells are empty, extra ones dropped).
  void AddRow(std::vector<std::string> cells);
  // The header and the rows, one line each, without line ends.
  std::vector<std::string> Lines() const;

 private:
  std::string Line(const std::vector<std::string>& cells, const std::vector<std::size_t>& widths) const;

  std::vector<TextColumn> columns_;
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace blockhost
