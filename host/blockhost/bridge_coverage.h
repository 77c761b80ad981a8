#pragma once
// Which image bytes the bridge fills, as the bridge itself reads its
// OSL_S7AG.ini (its own settings reader): its areas and its PLCs' status
// records. check uses it to warn about a line that reads bytes the bridge
// never fills (they stay 0 for ever) and about a word whose two bytes come
// from different places.
#include <cstdint>
#include <string>
#include <vector>

namespace blockhost {

class BridgeCoverage {
 public:
  // text: the ini's bytes; iniPath: for nothing but the bridge's own notes.
  BridgeCoverage(const std::string& text, const std::string& iniPath);

  // "3 areas and 1 status record of 1 PLC", for check's report.
  std::string Summary() const;

  // The warnings for a line that reads the byte at offset, or the word at
  // offset and offset + 1 (only offsets inside the image are asked about).
  std::vector<std::string> Warnings(std::int64_t offset, bool isWord) const;

 private:
  struct Span {
    std::int64_t first = 0;
    std::int64_t last = 0;  // inclusive
    std::string name;       // "[Area2] of PLC1 (bytes 186-205)"
    bool status = false;
  };

  const Span* SpanOf(std::int64_t offset) const;

  std::vector<Span> spans_;
  std::size_t plcs_ = 0;
};

}  // namespace blockhost
