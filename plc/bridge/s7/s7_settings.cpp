#include "s7_settings.h"

#include <cstdio>

#include "ini_text.h"
#include "integer_rule.h"
#include "plc_image.h"
#include "settings_keys.h"

namespace ostrel::bridge::s7 {

namespace {

constexpr std::int32_t kMaxTsap = 0xFFFF;
constexpr std::int32_t kLeastBlock = 1;
constexpr std::int32_t kMaxBlock = 0xFFFF;
constexpr std::int32_t kMaxCount = 0xFFFF;
constexpr std::size_t kHexWordText = sizeof "0x0000";

struct Named {
  const char* Word;
  int Value;
};

constexpr Named kConnectionTypes[] = {
    {"PG", static_cast<int>(ConnectionType::PG)},
    {"OP", static_cast<int>(ConnectionType::OP)},
    {"Basic", static_cast<int>(ConnectionType::Basic)},
};

constexpr Named kAreas[] = {
    {"I", static_cast<int>(MemoryArea::Inputs)},
    {"Q", static_cast<int>(MemoryArea::Outputs)},
    {"M", static_cast<int>(MemoryArea::Flags)},
    {"DB", static_cast<int>(MemoryArea::DataBlock)},
};

template <std::size_t N>
bool Lookup(const Named (&table)[N], const std::string& text, int& value) {
  for (const Named& entry : table) {
    if (SameName(text, entry.Word)) {
      value = entry.Value;
      return true;
    }
  }
  return false;
}

template <std::size_t N>
const char* WordOf(const Named (&table)[N], int value) {
  for (const Named& entry : table) {
    if (entry.Value == value) return entry.Word;
  }
  return table[0].Word;
}

bool Number(const std::string& text, std::int32_t least, std::int32_t most, std::int32_t& value) {
  std::int32_t read = 0;
  if (!hx::TryConvertInteger(text, read) || read < least || read > most) return false;
  value = read;
  return true;
}

std::string HexWord(std::uint16_t value) {
  char text[kHexWordText];
  std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(value));
  return text;
}

// A number key of the PLC section: its value, or fallback with the value
// found rejected. Missing keys take the fallback silently.
std::int32_t NumberKey(SectionKeys& keys, const char* key, std::int32_t most, std::int32_t fallback,
                       const std::string& fallbackText) {
  const std::string found = keys.Take(key);
  std::int32_t value = fallback;
  if (!found.empty() && !Number(found, 0, most, value))
    keys.Reject(key, found, fallbackText + " (takes 0.." + std::to_string(most) + ")");
  return value;
}

ConnectionType TypeKey(SectionKeys& keys) {
  const std::string found = keys.Take("ConnectionType");
  int value = static_cast<int>(ConnectionType::PG);
  if (!found.empty() && !Lookup(kConnectionTypes, found, value))
    keys.Reject("ConnectionType", found, "PG (takes PG, OP or Basic)");
  return static_cast<ConnectionType>(value);
}

// An [AreaN] section's values, all taken before any is judged, so that a
// section left out for one value has no other key logged as not taken.
struct AreaKeys {
  std::string Area, Block, Start, Count, ImageOffset;
};

AreaKeys TakeAreaKeys(SectionKeys& keys) {
  AreaKeys text;
  text.Area = keys.Take("Area");
  text.Block = keys.Take("DB");
  text.Start = keys.Take("Start");
  text.Count = keys.Take("Count");
  text.ImageOffset = keys.Take("ImageOffset");
  return text;
}

// Only a data block has a number; the key anywhere else is rejected.
bool BlockOf(SectionKeys& keys, const std::string& found, S7Area& area, std::string& why) {
  if (area.Area != MemoryArea::DataBlock) {
    if (!found.empty()) keys.Reject("DB", found, "none (only Area=DB has a block number)");
    return true;
  }
  std::int32_t block = 0;
  why = NumberProblem("DB", found, kLeastBlock, kMaxBlock, block);
  if (!why.empty()) return false;
  area.Block = static_cast<std::uint16_t>(block);
  return true;
}

}  // namespace

S7PlcSettings ReadPlcSettings(SectionKeys& keys) {
  S7PlcSettings settings;
  settings.Rack = static_cast<std::uint8_t>(NumberKey(keys, "Rack", kMaxRack, kDefaultRack, std::to_string(kDefaultRack)));
  settings.Slot = static_cast<std::uint8_t>(NumberKey(keys, "Slot", kMaxSlot, kDefaultSlot, std::to_string(kDefaultSlot)));
  settings.Type = TypeKey(keys);
  const std::uint16_t remote = RemoteTsapOf(settings.Type, settings.Rack, settings.Slot);
  settings.Endpoints.Local =
      static_cast<std::uint16_t>(NumberKey(keys, "LocalTsap", kMaxTsap, kDefaultLocalTsap, HexWord(kDefaultLocalTsap)));
  const std::string remoteText = keys.Take("RemoteTsap");
  settings.Endpoints.Remote = static_cast<std::uint16_t>(NumberKey(keys, "RemoteTsap", kMaxTsap, remote, HexWord(remote)));
  // RemoteTsap names rack, slot and connection type at once: the three keys beside it are not used.
  if (!remoteText.empty() && settings.Endpoints.Remote != remote) {
    for (const char* overridden : {"Rack", "Slot", "ConnectionType"}) {
      const std::string found = keys.Take(overridden);
      if (!found.empty()) keys.Reject(overridden, found, "RemoteTsap=" + remoteText);
    }
  }
  return settings;
}

bool ReadAreaSettings(SectionKeys& keys, S7Area& area, std::string& why) {
  const AreaKeys text = TakeAreaKeys(keys);
  int code = 0;
  if (!Lookup(kAreas, text.Area, code)) {
    why = (text.Area.empty() ? std::string("no Area=") : "Area=" + text.Area) + " (takes I, Q, M or DB)" +
          SemicolonHint(text.Area);
    return false;
  }
  area.Area = static_cast<MemoryArea>(code);
  if (!BlockOf(keys, text.Block, area, why)) return false;
  std::int32_t start = 0;
  std::int32_t count = 0;
  std::int32_t offset = 0;
  const std::int32_t lastByte = static_cast<std::int32_t>(kAddressableBytes) - 1;
  why = NumberProblem("Start", text.Start, 0, lastByte, start);
  if (why.empty()) why = NumberProblem("Count", text.Count, 1, kMaxCount, count);
  if (why.empty() && static_cast<std::uint32_t>(start + count) > kAddressableBytes)
    why = "Start=" + text.Start + " and Count=" + text.Count + " run past byte " + std::to_string(lastByte);
  if (why.empty()) why = NumberProblem("ImageOffset", text.ImageOffset, 0, static_cast<std::int32_t>(kPlcImageSize) - 1, offset);
  if (!why.empty()) return false;
  area.Start = static_cast<std::uint32_t>(start);
  area.Count = static_cast<std::uint16_t>(count);
  area.ImageOffset = static_cast<std::uint32_t>(offset);
  return true;
}

std::string DescribePlcSettings(const S7PlcSettings& s) {
  return "Rack=" + std::to_string(s.Rack) + " Slot=" + std::to_string(s.Slot) +
         " ConnectionType=" + WordOf(kConnectionTypes, static_cast<int>(s.Type)) +
         " LocalTsap=" + HexWord(s.Endpoints.Local) + " RemoteTsap=" + HexWord(s.Endpoints.Remote);
}

std::string DescribeS7Area(const S7Area& area) {
  const std::string range = std::to_string(area.Start) + ".." + std::to_string(area.Start + area.Count - 1u);
  if (area.Area == MemoryArea::DataBlock) return "DB" + std::to_string(area.Block) + ".DBB" + range;
  return std::string(WordOf(kAreas, static_cast<int>(area.Area))) + "B" + range;
}

}  // namespace ostrel::bridge::s7
