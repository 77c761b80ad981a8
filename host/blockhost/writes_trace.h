#pragma once
// A recorded PLC trace: rows "step,offset,value", each one byte written into
// the image before that step. Steps count from 1, like the table's rows.
// Fields are decimal or hexadecimal by the suite's integer rule ("$10",
// "0x10"); blanks around a field are ignored; empty lines, lines starting
// with '#' and a first line "step,offset,value" are skipped.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace blockhost {

struct ImageWrite {
  std::int64_t step = 0;
  std::uint32_t offset = 0;
  std::uint8_t value = 0;
};

struct WritesTrace {
  std::vector<ImageWrite> writes;  // by step; rows of one step keep their order in the file
  std::string error;               // empty when the whole text parsed
  int errorLine = 0;               // 1-based line of the first bad row
};

WritesTrace ParseWritesTrace(std::string_view text);

}  // namespace blockhost
