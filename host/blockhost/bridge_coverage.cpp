/*
 * Turns the bridge's parsed settings into inclusive spans of image bytes and ready-made text
 * lines. The constructor fills both from the settings' filled spans, and OfRecording builds the
 * same object from a recording's header, replacing spans and facts when the recorded ranges differ
 * from the ini's. The queries then read what was stored: Summary counts the spans, and Warnings
 * looks up the bytes of one read through SpanOf and quotes the names of the spans it hits.
 */
#include "bridge_coverage.h"

#include "ini_text.h"

namespace blockhost {
namespace {

namespace bridge = ostrel::bridge;

// An area's parts (an OPC UA area's nodes) under the area's own line.
constexpr const char* kPartIndent = "  ";

std::string Bytes(std::int64_t first, std::int64_t last) {
  return first == last ? "byte " + std::to_string(first)
                       : "bytes " + std::to_string(first) + "-" + std::to_string(last);
}

std::string ImageBytes(std::int64_t first, std::int64_t last) {
  return "image " + std::to_string(first) + (first == last ? std::string() : ".." + std::to_string(last));
}

std::string Counted(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string AreaName(int section) {
  return section == 0 ? std::string("the default area") : "[Area" + std::to_string(section) + "]";
}

}  // namespace

BridgeCoverage::BridgeCoverage(const std::string& text, const std::string& iniPath)
    : BridgeCoverage(bridge::ReadBridgeSettings(bridge::IniText(text), iniPath)) {}

// facts_ takes one line per PLC first, then the lines of the filled spans in the order FilledSpans
// gives them.
BridgeCoverage::BridgeCoverage(const bridge::BridgeSettings& settings) {
  plcs_ = settings.Plcs.size();
  for (const bridge::PlcSettings& plc : settings.Plcs) facts_.push_back(plc.Name() + ": " + plc.Describe(settings.Mode));
  for (const bridge::ImageSpan& filled : bridge::FilledSpans(settings)) {
    const bridge::PlcSettings& plc = settings.Plcs[filled.Plc];
    Span span;
    span.first = filled.Offset;
    // last is inclusive, hence the - 1: 20 bytes from offset 186 end at 205. The cast comes before
    // the addition so that the sum is formed in 64 bits.
    span.last = static_cast<std::int64_t>(filled.Offset) + filled.Bytes - 1;
    span.status = filled.What == bridge::ImageSpan::Kind::Status;
    const std::string plcName = "PLC" + std::to_string(plc.Number);
    if (span.status) {
      span.name = "the status record of " + plcName;
      facts_.push_back(plcName + " status record: " + ImageBytes(span.first, span.last));
    } else {
      // filled.Area is an index into this PLC's Areas, and the protocol is asked with it; the
      // number shown to the user is the section's own Number.
      const std::string area = AreaName(plc.Areas[filled.Area].Number);
      span.name = area + " of " + plcName;
      facts_.push_back(plcName + " " + area + " " + plc.Protocol->DescribeArea(filled.Area) + ": " +
                       ImageBytes(span.first, span.last));
      for (const std::string& part : plc.Protocol->DescribeAreaParts(filled.Area)) facts_.push_back(kPartIndent + part);
    }
    span.name += " (" + Bytes(span.first, span.last) + ")";
    spans_.push_back(std::move(span));
  }
}

BridgeCoverage BridgeCoverage::OfRecording(const bridge::RecordingHeader& header) {
  const bridge::BridgeSettings recorded = bridge::ReadBridgeSettings(bridge::IniText(header.IniText), "");
  BridgeCoverage coverage(recorded);
  if (bridge::FilledRanges(bridge::FilledSpans(recorded)) == header.Ranges) return coverage;
  // The ini's text does not give the ranges the recording holds: the ranges are what it replays.
  coverage.spans_.clear();
  coverage.facts_.clear();
  for (const bridge::ByteRange& range : header.Ranges) {
    Span span;
    span.first = range.Offset;
    span.last = static_cast<std::int64_t>(range.Offset) + range.Bytes - 1;
    span.name = "the recording's " + Bytes(span.first, span.last);
    coverage.facts_.push_back("recorded bytes: " + ImageBytes(span.first, span.last));
    coverage.spans_.push_back(std::move(span));
  }
  return coverage;
}

std::string BridgeCoverage::Summary() const {
  std::size_t records = 0;
  for (const Span& span : spans_) records += span.status ? 1 : 0;
  return Counted(spans_.size() - records, "area", "areas") + " and " +
         Counted(records, "status record", "status records") + " of " + Counted(plcs_, "PLC", "PLCs");
}

// Gives the first span that holds offset, both ends included, or null. The pointer aims into
// spans_, so two equal non-null results mean one and the same span; Warnings relies on this.
const BridgeCoverage::Span* BridgeCoverage::SpanOf(std::int64_t offset) const {
  for (const Span& span : spans_)
    if (offset >= span.first && offset <= span.last) return &span;
  return nullptr;
}

std::vector<std::string> BridgeCoverage::Warnings(std::int64_t offset, bool isWord) const {
  const std::int64_t last = isWord ? offset + 1 : offset;
  const Span* high = SpanOf(offset);
  const Span* low = SpanOf(last);
  if (high == nullptr && low == nullptr)
    return {"no area of the bridge and no status record fills " + Bytes(offset, last) + ", so it stays 0"};
  // A single byte ends here at the latest, because both lookups used the same offset. A word ends
  // here when one span holds both its bytes: with a span of 186-205 the word at 204 gives no
  // warning, the word at 205 goes on.
  if (high == low) return {};
  // A word whose two bytes the bridge fills from different places, or only one of them.
  if (high != nullptr && low != nullptr)
    return {"the word straddles the end of " + high->name + " into " + low->name +
            ": its bytes come from two places"};
  // At 205 with nothing filled from 206 on, high is the span and low is null; at 185 the roles
  // swap and the final return applies.
  if (high != nullptr)
    return {"the word straddles the end of " + high->name + ": no area fills byte " + std::to_string(last) +
            ", so its low byte stays 0"};
  return {"the word straddles the start of " + low->name + ": no area fills byte " + std::to_string(offset) +
          ", so its high byte stays 0"};
}

}  // namespace blockhost
