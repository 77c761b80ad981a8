#include "bridge_settings.h"

#include <algorithm>

#include "integer_rule.h"
#include "plc_image.h"

namespace ostrel::bridge {

namespace {

constexpr std::int32_t kMaxTimeoutMs = 60000;
constexpr std::int32_t kMaxReconnectMs = 3600000;
constexpr std::int32_t kMaxCycleMs = 60000;
// The registers whose two bytes lie inside the image: 0..32767.
constexpr std::int32_t kImageRegisters = static_cast<std::int32_t>(kPlcImageSize / 2);

std::int32_t NumberOr(const std::string& text, std::int32_t least, std::int32_t most, std::int32_t fallback) {
  std::int32_t value = 0;
  if (!hx::TryConvertInteger(text, value) || value < least || value > most) return fallback;
  return value;
}

bool AnyAreaSection(const SettingsText& text) {
  for (const AreaText& area : text.Areas) {
    if (area.Present) return true;
  }
  return false;
}

PollMode ModeOf(const std::string& text) {
  std::string lower;
  for (char c : text) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower == "step" ? PollMode::Step : PollMode::Cyclic;
}

// Without [AreaN] sections, FirstRegister/RegisterCount name the one holding
// area, register n at bytes 2n and 2n+1.
AreaPlan LegacyArea(const RegisterRange& range, long statusOffset) {
  AreaPlan plan;
  AddArea(plan, HoldingAreaOf(range.First, range.Count), 0, statusOffset);
  return plan;
}

}  // namespace

bool BridgeSettings::operator==(const BridgeSettings& other) const {
  return Host == other.Host && Port == other.Port && UnitId == other.UnitId && Range.First == other.Range.First &&
         Range.Count == other.Range.Count && Areas == other.Areas && TimeoutMs == other.TimeoutMs &&
         ReconnectMs == other.ReconnectMs && ReconnectMaxMs == other.ReconnectMaxMs && Mode == other.Mode &&
         CycleMs == other.CycleMs && StatusOffset == other.StatusOffset && LogFile == other.LogFile;
}

BridgeSettings SettingsFromText(const SettingsText& text) {
  BridgeSettings settings;
  if (!text.Host.empty()) settings.Host = text.Host;
  settings.Port = static_cast<std::uint16_t>(NumberOr(text.Port, 1, 65535, settings.Port));
  settings.UnitId = static_cast<std::uint8_t>(NumberOr(text.UnitId, 0, 255, settings.UnitId));

  const std::int32_t first = NumberOr(text.FirstRegister, 0, kImageRegisters - 1, settings.Range.First);
  const std::int32_t count = NumberOr(text.RegisterCount, 1, kImageRegisters, settings.Range.Count);
  settings.Range.First = static_cast<std::uint16_t>(first);
  settings.Range.Count = static_cast<std::uint16_t>(std::min(count, kImageRegisters - first));

  settings.TimeoutMs = static_cast<std::uint32_t>(NumberOr(text.TimeoutMs, 1, kMaxTimeoutMs, settings.TimeoutMs));
  settings.ReconnectMs =
      static_cast<std::uint32_t>(NumberOr(text.ReconnectMs, 0, kMaxReconnectMs, settings.ReconnectMs));
  settings.ReconnectMaxMs =
      static_cast<std::uint32_t>(NumberOr(text.ReconnectMaxMs, 0, kMaxReconnectMs, settings.ReconnectMaxMs));
  settings.ReconnectMaxMs = std::max(settings.ReconnectMaxMs, settings.ReconnectMs);

  settings.Mode = ModeOf(text.Mode);
  settings.CycleMs = static_cast<std::uint32_t>(NumberOr(text.CycleMs, 0, kMaxCycleMs, settings.CycleMs));
  settings.StatusOffset = NumberOr(text.StatusOffset, 0, static_cast<std::int32_t>(kPlcImageSize - kStatusRecordSize), -1);
  if (text.HasLogFile) settings.LogFile = text.LogFile;

  AreaPlan plan = AnyAreaSection(text) ? PlanAreas(text.Areas, settings.StatusOffset)
                                       : LegacyArea(settings.Range, settings.StatusOffset);
  settings.Areas = std::move(plan.Areas);
  settings.LeftOut = std::move(plan.LeftOut);
  return settings;
}

std::string DescribeSettings(const BridgeSettings& s) {
  std::string text = "Host=" + s.Host + " Port=" + std::to_string(s.Port) + " UnitId=" + std::to_string(s.UnitId) +
                     " Mode=" + (s.Mode == PollMode::Step ? "Step" : "Cyclic") +
                     " CycleMs=" + std::to_string(s.CycleMs) + " TimeoutMs=" + std::to_string(s.TimeoutMs) +
                     " ReconnectMs=" + std::to_string(s.ReconnectMs) +
                     " ReconnectMaxMs=" + std::to_string(s.ReconnectMaxMs) + " StatusOffset=" +
                     (s.StatusOffset < 0 ? std::string("none") : std::to_string(s.StatusOffset));
  for (const PollArea& area : s.Areas) {
    text += std::string("; ") + TableName(area.Table) + " " + std::to_string(area.First) + ".." +
            std::to_string(area.First + area.Count - 1) + " at byte " + std::to_string(area.ImageOffset);
  }
  return text;
}

}  // namespace ostrel::bridge
