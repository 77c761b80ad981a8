#pragma once
// Where the run's table goes: a file named on the command line, or standard
// output. Bytes are written as given; line ends are the table's own.
#include <cstdio>
#include <string>
#include <string_view>

namespace blockhost {

class TableOutput {
 public:
  // An empty path means standard output. Check IsOpen() before writing.
  explicit TableOutput(const std::string& path);
  ~TableOutput();
  TableOutput(const TableOutput&) = delete;
  TableOutput& operator=(const TableOutput&) = delete;

  bool IsOpen() const { return stream_ != nullptr; }
  bool Write(std::string_view text);
  // False when anything written so far did not reach the file.
  bool Close();

 private:
  std::FILE* stream_;
  bool ownsStream_;
};

}  // namespace blockhost
