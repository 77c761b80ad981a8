#pragma once
// Which image bytes the bridge fills, as the bridge itself reads its
// OSL_S7AG.ini (its own settings reader): its areas and its PLCs' status
// records; with Mode=Replay, what the recording fills instead. check uses it
// to say what the bridge will do with the file (the bridge's own notes, each
// PLC and area in effect) and to warn about a line that reads bytes the
// bridge never fills (they stay 0 for ever) and about a word whose two bytes
// come from different places.
#include <cstdint>
#include <string>
#include <vector>

#include "bridge_settings.h"
#include "recording_format.h"

namespace blockhost {

class BridgeCoverage {
 public:
  // Nothing filled: every line stays 0.
  BridgeCoverage() = default;
  // text: the ini's bytes; iniPath: for nothing but the bridge's own notes.
  BridgeCoverage(const std::string& text, const std::string& iniPath);
  explicit BridgeCoverage(const ostrel::bridge::BridgeSettings& settings);
  // What a replay of this recording fills: the areas of the ini it was
  // recorded with, or its filled ranges alone when the two disagree.
  static BridgeCoverage OfRecording(const ostrel::bridge::RecordingHeader& header);

  // "3 areas and 1 status record of 1 PLC", for check's report.
  std::string Summary() const;
  // Each PLC with its settings in effect, then its areas and status record
  // with their image bytes, one line each; under an area whose parts a user
  // addresses one by one (an OPC UA area's nodes), each part with its bytes.
  const std::vector<std::string>& Facts() const noexcept { return facts_; }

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
  std::vector<std::string> facts_;
  std::size_t plcs_ = 0;
};

}  // namespace blockhost
