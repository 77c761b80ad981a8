#include "watch_view.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "bridge_settings.h"
#include "ini_text.h"
#include "link_events.h"
#include "link_status.h"
#include "plc_protocol.h"
#include "text_table.h"

namespace blockhost {
namespace {

namespace bridge = ostrel::bridge;

// The status record's words, by their byte offsets in the record (+0, +2, ...).
constexpr std::size_t kStateWord = 0;
constexpr std::size_t kAgeWord = 1;
constexpr std::size_t kCyclesWord = 2;
constexpr std::size_t kFailuresWord = 3;
constexpr std::size_t kLastCodeWord = 4;
constexpr std::size_t kLastFailureWord = 5;
constexpr std::size_t kFailedAreasWord = 6;
constexpr std::size_t kCycleMsWord = 7;
// The cycles word counts mod 32768.
constexpr std::uint16_t kCyclesMask = 0x7FFF;
constexpr std::size_t kImageBytes = 65536;
constexpr int kAreaBitsInWord = 16;
// Cycles per second over the last second; not shown before half a second.
constexpr double kRateWindowMs = 1000.0;
constexpr double kRateLeastMs = 500.0;
constexpr double kMsPerSecond = 1000.0;
constexpr const char* kUnknown = "-";

struct StateName {
  std::uint16_t state;
  const char* text;
};
// The states the record's +0 holds (link_status.h); a new one is one more row.
const StateName kStateNames[] = {
    {static_cast<std::uint16_t>(bridge::LinkState::NoData), "no data yet"},
    {static_cast<std::uint16_t>(bridge::LinkState::Current), "current"},
    {static_cast<std::uint16_t>(bridge::LinkState::Stale), "stale"},
};

std::string Number(unsigned long value) { return std::to_string(value); }

std::string ImageBytes(const WatchArea& area) {
  return Number(area.first) + ".." + Number(area.first + area.bytes - 1);
}

}  // namespace

std::string StateText(std::uint16_t state) {
  for (const StateName& name : kStateNames)
    if (name.state == state) return name.text;
  return "state " + Number(state);
}

std::string LastFailureText(std::uint16_t failure) {
  if (failure == 0) return "none";
  const std::string text = bridge::FailureText(static_cast<bridge::LinkFailure>(failure));
  // A code the bridge has no words for is shown as the number it is.
  return text == bridge::FailureText(bridge::LinkFailure::None) ? "failure " + Number(failure) : text;
}

std::string CodeText(std::uint16_t code) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%04X", static_cast<unsigned>(code));
  return std::to_string(static_cast<std::int16_t>(code)) + " (" + hex + ")";
}

WatchLayout WatchLayoutOf(const std::string& iniText, const std::string& iniPath) {
  const bridge::BridgeSettings settings = bridge::ReadBridgeSettings(bridge::IniText(iniText), iniPath);
  WatchLayout layout;
  layout.iniPath = iniPath;
  layout.mode = bridge::ModeName(settings.Mode);
  layout.record = settings.Recording.Record;
  std::vector<std::ptrdiff_t> indexOf(settings.Plcs.size(), -1);
  for (std::size_t k = 0; k < settings.Plcs.size(); ++k) {
    const bridge::PlcSettings& plc = settings.Plcs[k];
    if (plc.Protocol == nullptr) continue;  // the bridge polls it not
    WatchPlc shown;
    shown.name = plc.Name();
    shown.shortName = "PLC" + Number(static_cast<unsigned long>(plc.Number));
    shown.statusOffset = plc.StatusOffset;
    layout.longestTimeoutMs = std::max(layout.longestTimeoutMs, plc.TimeoutMs);
    for (std::size_t a = 0; a < plc.Areas.size(); ++a) {
      WatchArea area;
      const int section = plc.Areas[a].Number;
      area.section = section == 0 ? "default area" : "[Area" + Number(static_cast<unsigned long>(section)) + "]";
      area.range = plc.Protocol->DescribeArea(a);
      shown.areas.push_back(area);
    }
    indexOf[k] = static_cast<std::ptrdiff_t>(layout.plcs.size());
    layout.plcs.push_back(std::move(shown));
  }
  for (const bridge::ImageSpan& span : bridge::FilledSpans(settings)) {
    if (span.What != bridge::ImageSpan::Kind::Area || indexOf[span.Plc] < 0) continue;
    WatchPlc& plc = layout.plcs[static_cast<std::size_t>(indexOf[span.Plc])];
    if (span.Area >= plc.areas.size()) continue;
    plc.areas[span.Area].first = span.Offset;
    plc.areas[span.Area].bytes = span.Bytes;
  }
  return layout;
}

WatchView::WatchView(WatchLayout layout) : layout_(std::move(layout)), shown_(layout_.plcs.size()) {}

void WatchView::Sample(const std::uint8_t* image, double ms) {
  for (std::size_t k = 0; k < layout_.plcs.size(); ++k) {
    const long offset = layout_.plcs[k].statusOffset;
    if (image == nullptr || offset < 0 || static_cast<std::size_t>(offset) + bridge::kStatusRecordSize > kImageBytes)
      continue;
    Shown& shown = shown_[k];
    for (std::size_t w = 0; w < kStatusWords; ++w) {
      const std::uint8_t* at = image + offset + 2 * w;
      shown.status.word[w] = static_cast<std::uint16_t>(at[0] << 8 | at[1]);
    }
    shown.sampled = true;
    shown.history.emplace_back(ms, shown.status.word[kCyclesWord]);
    while (shown.history.size() > 2 && ms - shown.history[1].first >= kRateWindowMs) shown.history.pop_front();
  }
}

bool WatchView::AllHaveData() const {
  for (std::size_t k = 0; k < shown_.size(); ++k) {
    if (layout_.plcs[k].statusOffset < 0) continue;
    if (!shown_[k].sampled || shown_[k].status.word[kStateWord] == 0) return false;
  }
  return true;
}

double WatchView::CyclesPerSecond(const Shown& shown) const {
  if (shown.history.size() < 2) return -1;
  const auto& first = shown.history.front();
  const auto& last = shown.history.back();
  const double spanMs = last.first - first.first;
  if (spanMs < kRateLeastMs) return -1;
  const unsigned cycles = static_cast<unsigned>(last.second - first.second) & kCyclesMask;
  return cycles * kMsPerSecond / spanMs;
}

// A column of the PLCs' tables: its header and its cell. A new word of the
// record is one more row in one of the tables below.
struct PlcColumn {
  TextColumn column;
  std::string (*cell)(const StatusWords& status, double cyclesPerSecond);
};

namespace {

std::string RateText(const StatusWords&, double rate) {
  if (rate < 0) return kUnknown;
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", rate);
  return text;
}

// How the link fares; the table stays within an 80-column console.
const PlcColumn kLinkColumns[] = {
    {{"state", Align::kLeft}, [](const StatusWords& s, double) { return StateText(s.word[kStateWord]); }},
    {{"cycle ms", Align::kRight}, [](const StatusWords& s, double) { return Number(s.word[kCycleMsWord]); }},
    {{"age ms", Align::kRight}, [](const StatusWords& s, double) { return Number(s.word[kAgeWord]); }},
    {{"cycles/s", Align::kRight}, RateText},
    {{"failures", Align::kRight}, [](const StatusWords& s, double) { return Number(s.word[kFailuresWord]); }},
};

// What went wrong last, in a table of its own (the words are long).
const PlcColumn kFailureColumns[] = {
    {{"last code", Align::kRight},
     [](const StatusWords& s, double) {
       return s.word[kLastCodeWord] == 0 ? std::string("none") : CodeText(s.word[kLastCodeWord]);
     }},
    {{"last failure", Align::kLeft},
     [](const StatusWords& s, double) { return LastFailureText(s.word[kLastFailureWord]); }},
};

}  // namespace

std::vector<std::string> WatchView::PlcTable(const PlcColumn* columns, std::size_t count, bool fullNames) const {
  std::vector<TextColumn> headers{{"PLC", Align::kLeft}};
  for (std::size_t c = 0; c < count; ++c) headers.push_back(columns[c].column);
  TextTable table(headers);
  for (std::size_t k = 0; k < layout_.plcs.size(); ++k) {
    std::vector<std::string> cells{fullNames ? layout_.plcs[k].name : layout_.plcs[k].shortName};
    for (std::size_t c = 0; c < count; ++c)
      cells.push_back(shown_[k].sampled ? columns[c].cell(shown_[k].status, CyclesPerSecond(shown_[k])) : kUnknown);
    table.AddRow(std::move(cells));
  }
  return table.Lines();
}

std::vector<std::string> WatchView::PlcLines() const {
  std::vector<std::string> lines = PlcTable(kLinkColumns, std::size(kLinkColumns), true);
  lines.emplace_back();
  for (std::string& line : PlcTable(kFailureColumns, std::size(kFailureColumns), false))
    lines.push_back(std::move(line));
  return lines;
}

std::vector<std::string> WatchView::AreaLines() const {
  TextTable table({{"PLC", Align::kLeft},
                   {"area", Align::kLeft},
                   {"range", Align::kLeft},
                   {"image bytes", Align::kLeft},
                   {"last read", Align::kLeft}});
  for (std::size_t k = 0; k < layout_.plcs.size(); ++k) {
    const WatchPlc& plc = layout_.plcs[k];
    const Shown& shown = shown_[k];
    for (std::size_t a = 0; a < plc.areas.size(); ++a) {
      std::string read = kUnknown;
      if (shown.sampled && shown.status.word[kStateWord] == 0) {
        read = "not yet";
      } else if (shown.sampled && a < kAreaBitsInWord) {
        read = (shown.status.word[kFailedAreasWord] >> a & 1) != 0 ? "failed" : "ok";
      }
      table.AddRow({plc.shortName, plc.areas[a].section, plc.areas[a].range, ImageBytes(plc.areas[a]), read});
    }
  }
  return table.Lines();
}

std::vector<std::string> WatchView::Notes() const {
  std::vector<std::string> notes;
  if (!layout_.record.empty() && layout_.mode != "Replay")
    notes.push_back("Record=" + layout_.record + ": the bridge records what it hands out here as it does a run's");
  if (layout_.plcs.empty()) notes.push_back("no PLC in " + layout_.iniPath + ": the bridge polls nothing");
  for (const WatchPlc& plc : layout_.plcs) {
    if (plc.statusOffset < 0) {
      // Two lines, each within an 80-column console.
      notes.push_back(plc.name + ": no StatusOffset: nothing of its link is in the image (\"-\");");
      notes.push_back("  set StatusOffset= in its section to see it here");
    }
  }
  return notes;
}

std::vector<std::string> WatchView::Lines() const {
  std::vector<std::string> lines = PlcLines();
  lines.emplace_back();
  for (std::string& line : AreaLines()) lines.push_back(std::move(line));
  const std::vector<std::string> notes = Notes();
  if (!notes.empty()) lines.emplace_back();
  lines.insert(lines.end(), notes.begin(), notes.end());
  return lines;
}

}  // namespace blockhost
