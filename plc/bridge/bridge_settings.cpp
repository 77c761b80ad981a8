#include "bridge_settings.h"

#include <algorithm>

#include "integer_rule.h"
#include "link_status.h"
#include "plc_image.h"
#include "protocol_factory.h"

namespace ostrel::bridge {

namespace {

constexpr const char* kBridgeSection = "Bridge";
// The one PLC's section before there were several.
constexpr const char* kLegacySection = "Modbus";
constexpr std::int32_t kMaxTimeoutMs = 60000;
constexpr std::int32_t kMaxReconnectMs = 3600000;
constexpr std::int32_t kMaxCycleMs = 60000;
constexpr std::int32_t kMaxIdleStopMs = 86400000;
constexpr std::int32_t kMaxPort = 65535;
constexpr std::int32_t kLastStatusOffset = static_cast<std::int32_t>(kPlcImageSize - kStatusRecordSize);

bool Overlap(std::size_t aStart, std::size_t aSize, std::size_t bStart, std::size_t bSize) {
  return aStart < bStart + bSize && bStart < aStart + aSize;
}

std::string PlcSection(int n) { return "PLC" + std::to_string(n); }
std::string AreaSection(int n) { return "Area" + std::to_string(n); }

bool IsKnownSection(const std::string& name) {
  if (SameName(name, kBridgeSection) || SameName(name, kLegacySection)) return true;
  for (int n = 1; n <= kMaxPlcs; ++n) {
    if (SameName(name, PlcSection(n))) return true;
  }
  for (int n = 1; n <= kMaxAreaSections; ++n) {
    if (SameName(name, AreaSection(n))) return true;
  }
  return false;
}

void ReadMode(IniSectionKeys& keys, BridgeSettings& settings) {
  const std::string text = keys.Take("Mode");
  if (text.empty() || SameName(text, "Cyclic")) return;
  for (PollMode mode : {PollMode::Step, PollMode::Replay}) {
    if (!SameName(text, ModeName(mode))) continue;
    settings.Mode = mode;
    return;
  }
  keys.Reject("Mode", text, "Cyclic (takes Cyclic, Step or Replay)");
}

void ReadRecordingKeys(IniSectionKeys& bridge, RecordingSettings& recording) {
  recording.Record = bridge.Take("Record");
  recording.QueueMiB = static_cast<std::uint32_t>(bridge.Number(
      "RecordQueueMiB", 1, static_cast<std::int32_t>(kMaxRecordQueueMiB), static_cast<std::int32_t>(kDefaultRecordQueueMiB)));
  recording.MaxMiB = static_cast<std::uint32_t>(bridge.Number(
      "RecordMaxMiB", 1, static_cast<std::int32_t>(kMaxRecordMaxMiB), static_cast<std::int32_t>(kDefaultRecordMaxMiB)));
  recording.ReplayFile = bridge.Take("ReplayFile");
  const std::string clock = bridge.Take("ReplayClock");
  if (SameName(clock, "Time"))
    recording.Clock = ReplayClock::Time;
  else if (!clock.empty() && !SameName(clock, "Calls"))
    bridge.Reject("ReplayClock", clock, "Calls (takes Calls or Time)");
}

// Mode and LogFile from [Bridge], else from [Modbus]; the other one's are
// noted as not used.
void ReadBridgeKeys(IniSectionKeys& bridge, IniSectionKeys& legacy, BridgeSettings& settings) {
  for (const char* key : {"Mode", "LogFile"}) {
    IniSectionKeys& from = bridge.Has(key) || !legacy.Has(key) ? bridge : legacy;
    if (std::string(key) == "Mode")
      ReadMode(from, settings);
    else if (from.Has(key))
      settings.LogFile = from.Take(key);
    if (&from == &bridge && legacy.Has(key))
      legacy.Reject(key, legacy.Take(key), "[Bridge] " + std::string(key) + "=" + bridge.Take(key));
  }
  settings.IdleStopMs =
      static_cast<std::uint32_t>(bridge.Number("IdleStopMs", 0, kMaxIdleStopMs, static_cast<std::int32_t>(kDefaultIdleStopMs)));
  ReadRecordingKeys(bridge, settings.Recording);
  settings.PkiFolder = bridge.Take("PkiFolder");
}

// The keys every protocol shares, then the protocol's own.
void ReadPlcKeys(IniSectionKeys& keys, PlcSettings& plc) {
  const std::string host = keys.Take("Host");
  if (!host.empty()) plc.Host = host;
  // A section of a PLC without Host= polls this computer: rarely what its writer meant.
  if (host.empty() && keys.Exists()) keys.NoteMissing("Host", plc.Host + " (this computer)");
  plc.Port = static_cast<std::uint16_t>(keys.Number("Port", 1, kMaxPort, plc.Protocol->DefaultPort()));
  plc.TimeoutMs = static_cast<std::uint32_t>(keys.Number("TimeoutMs", 1, kMaxTimeoutMs, static_cast<std::int32_t>(plc.TimeoutMs)));
  plc.ReconnectMs =
      static_cast<std::uint32_t>(keys.Number("ReconnectMs", 0, kMaxReconnectMs, static_cast<std::int32_t>(plc.ReconnectMs)));
  plc.ReconnectMaxMs = static_cast<std::uint32_t>(
      keys.Number("ReconnectMaxMs", 0, kMaxReconnectMs, static_cast<std::int32_t>(plc.ReconnectMaxMs)));
  if (plc.ReconnectMaxMs < plc.ReconnectMs && keys.Has("ReconnectMaxMs")) {
    keys.Reject("ReconnectMaxMs", keys.Take("ReconnectMaxMs"),
                std::to_string(plc.ReconnectMs) + " (never below ReconnectMs=" + std::to_string(plc.ReconnectMs) + ")");
  }
  plc.ReconnectMaxMs = std::max(plc.ReconnectMaxMs, plc.ReconnectMs);
  plc.CycleMs = static_cast<std::uint32_t>(keys.Number("CycleMs", 0, kMaxCycleMs, static_cast<std::int32_t>(plc.CycleMs)));
  plc.MaxInFlight = static_cast<std::uint32_t>(keys.Number("MaxInFlight", 1, kMaxInFlight, 1));
  const std::string status = keys.Take("StatusOffset");
  std::int32_t offset = -1;
  if (!status.empty()) {
    if (!hx::TryConvertInteger(status, offset) || offset < 0 || offset > kLastStatusOffset) {
      keys.Reject("StatusOffset", status, "none (takes 0.." + std::to_string(kLastStatusOffset) + ")");
      offset = -1;
    }
  }
  plc.StatusOffset = offset;
  plc.Protocol->ReadPlcKeys(keys);
}

enum class SectionKind : std::uint8_t { Bridge, Plc, Area };

bool Named(const std::vector<std::string>& names, const std::string& key) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& name) { return SameName(name, key); });
}

// Which section knows which key, as the readers themselves ask for them: each
// reader run once over a missing section, every protocol's too.
class KeyHomes {
 public:
  KeyHomes() {
    SettingsNotes scratch;
    BridgeSettings settings;
    IniSectionKeys bridge(nullptr, scratch), legacy(nullptr, scratch);
    ReadBridgeKeys(bridge, legacy, settings);
    bridge_ = bridge.Asked();
    for (const std::string& protocol : ProtocolNames()) {
      PlcSettings plc;
      plc.Protocol = MakeProtocol(protocol);
      IniSectionKeys plcKeys(nullptr, scratch), areaKeys(nullptr, scratch);
      plcKeys.Take("Protocol");
      ReadPlcKeys(plcKeys, plc);
      AreaPlacement placement;
      plc.Protocol->AddDefaultArea(plcKeys, true, placement);
      areaKeys.Take("PLC");
      std::string why;
      plc.Protocol->AddArea(areaKeys, placement, why);
      protocols_.push_back({protocol, plcKeys.Asked(), areaKeys.Asked()});
    }
  }

  // For a key not taken in a section of this kind (of this protocol).
  KeyHome For(SectionKind kind, const std::string& protocol) const {
    return [this, kind, protocol](const std::string& key) { return Home(kind, protocol, key); };
  }

 private:
  struct ProtocolKeys {
    std::string Name;
    std::vector<std::string> Plc, Area;
  };

  std::string Home(SectionKind kind, const std::string& protocol, const std::string& key) const {
    if (kind != SectionKind::Bridge && Named(bridge_, key)) return "belongs in [Bridge]";
    for (const ProtocolKeys& keys : protocols_) {
      if (kind != SectionKind::Plc && Named(keys.Plc, key)) return "belongs in a [PLCn] section";
      if (kind != SectionKind::Area && Named(keys.Area, key)) return "belongs in an [AreaN] section";
    }
    // A key of this kind of section, but of another protocol: Rack where Protocol=S7 was forgotten.
    for (const ProtocolKeys& keys : protocols_) {
      if (SameName(keys.Name, protocol)) continue;
      if (Named(kind == SectionKind::Area ? keys.Area : keys.Plc, key)) return "is a key of Protocol=" + keys.Name;
    }
    return {};
  }

  std::vector<std::string> bridge_;
  std::vector<ProtocolKeys> protocols_;
};

std::string ImageBytes(std::size_t offset, std::size_t bytes) {
  return std::to_string(offset) + ".." + std::to_string(offset + bytes - 1);
}

// Where the image is already taken: status records, then areas as accepted,
// each with the name a note gives it.
class ImageClaims {
 public:
  // Empty when the span is free (and claims it for name), else why not,
  // naming what it collides with ("overlaps [Area1] (image 0..19)").
  std::string Claim(std::size_t offset, std::size_t bytes, bool status, const std::string& name) {
    if (offset + bytes > kPlcImageSize)
      return "needs image bytes " + ImageBytes(offset, bytes) + ", past the image end " +
             std::to_string(kPlcImageSize - 1);
    for (const Span& s : spans_) {
      if (!Overlap(offset, bytes, s.Offset, s.Bytes)) continue;
      return std::string(s.Status && !status ? "runs over " : "overlaps ") + s.Name;
    }
    spans_.push_back({offset, bytes, status, name});
    return {};
  }

 private:
  struct Span {
    // cppcheck-suppress unusedStructMember ; read in Claim's loop
    std::size_t Offset;
    // cppcheck-suppress unusedStructMember ; read in Claim's loop
    std::size_t Bytes;
    // cppcheck-suppress unusedStructMember ; read in Claim's loop
    bool Status;
    // cppcheck-suppress unusedStructMember ; read in Claim's loop
    std::string Name;
  };
  std::vector<Span> spans_;
};

std::string StatusRecordName(int plc, std::size_t offset) {
  return "PLC" + std::to_string(plc) + "'s status record at " + ImageBytes(offset, kStatusRecordSize);
}

PlcSettings* PlcNumbered(BridgeSettings& settings, int number) {
  for (std::size_t k = 0; k < settings.Plcs.size(); ++k) {
    if (settings.Plcs[k].Number == number) return &settings.Plcs[k];
  }
  return nullptr;
}

// Each PLC's section keys, kept until its areas are read: a protocol's
// default area comes of them.
using PlcKeys = std::vector<std::unique_ptr<IniSectionKeys>>;

void ReadPlcs(const IniText& ini, IniSectionKeys& legacy, BridgeSettings& settings, ImageClaims& claims,
              PlcKeys& plcKeys) {
  for (int n = 1; n <= kMaxPlcs; ++n) {
    const IniSection* own = ini.Find(PlcSection(n));
    const bool fromLegacy = n == 1 && own == nullptr;
    if (own == nullptr && n != 1) continue;
    auto ownKeys = std::make_unique<IniSectionKeys>(own, settings.Notes);
    IniSectionKeys& keys = fromLegacy ? legacy : *ownKeys;
    PlcSettings plc;
    plc.Number = n;
    const std::string protocol = keys.Take("Protocol");
    plc.ProtocolName = CanonicalProtocolName(protocol.empty() ? kDefaultProtocolName : protocol);
    plc.Protocol = MakeProtocol(plc.ProtocolName);
    if (plc.Protocol == nullptr) {
      const std::string nearest = NearestProtocolName(protocol);
      settings.Notes.Add("PLC" + std::to_string(n) + " left out: Protocol=" + protocol + " is not known (known: " +
                         KnownProtocolNames() + ")" + (nearest.empty() ? "" : "; did you mean " + nearest + "?") +
                         SemicolonHint(protocol));
      // The note says it all: its keys one by one would only repeat it.
      keys.LeaveOut();
      continue;
    }
    ReadPlcKeys(keys, plc);
    if (plc.StatusOffset >= 0) {
      const std::size_t offset = static_cast<std::size_t>(plc.StatusOffset);
      const std::string why = claims.Claim(offset, kStatusRecordSize, true, StatusRecordName(n, offset));
      if (!why.empty()) {
        keys.Reject("StatusOffset", keys.Take("StatusOffset"),
                    "none (its record at " + ImageBytes(offset, kStatusRecordSize) + " " + why + ")");
        plc.StatusOffset = -1;
      }
    }
    settings.Plcs.push_back(std::move(plc));
    plcKeys.push_back(fromLegacy ? nullptr : std::move(ownKeys));
  }
}

std::string AreaName(const PlcSettings& plc, int number) {
  return number == 0 ? "PLC" + std::to_string(plc.Number) + "'s default area" : "[" + AreaSection(number) + "]";
}

void NoteLeftOut(BridgeSettings& settings, const PlcSettings& plc, const std::string& area, const std::string& why) {
  settings.Notes.Add(plc.Name() + ": left out " + area + ": " + why);
}

void NoteLeftOut(BridgeSettings& settings, const PlcSettings& plc, int number, const std::string& why) {
  NoteLeftOut(settings, plc, AreaName(plc, number), why);
}

// Accepts the protocol's newest area when it fits, else drops it again.
void Place(BridgeSettings& settings, PlcSettings& plc, int number, const AreaPlacement& placement, ImageClaims& claims) {
  const std::string named = AreaName(plc, number) + " (image " + ImageBytes(placement.ImageOffset, placement.ImageBytes) + ")";
  const std::string why = claims.Claim(placement.ImageOffset, placement.ImageBytes, false, named);
  if (!why.empty()) {
    plc.Protocol->DropLastArea();
    const bool fits = std::size_t{placement.ImageOffset} + placement.ImageBytes <= kPlcImageSize;
    NoteLeftOut(settings, plc, fits ? named : AreaName(plc, number), "it " + why);
    return;
  }
  plc.Areas.push_back(PlcArea{placement, number});
}

void ReadAreas(const IniText& ini, BridgeSettings& settings, ImageClaims& claims, IniSectionKeys& legacy,
               const PlcKeys& plcKeys, const KeyHomes& homes) {
  std::vector<bool> named(kMaxPlcs + 1, false);
  for (int n = 1; n <= kMaxAreaSections; ++n) {
    const IniSection* section = ini.Find(AreaSection(n));
    if (section == nullptr) continue;
    IniSectionKeys keys(section, settings.Notes);
    const int plcNumber = keys.Number("PLC", 1, kMaxPlcs, 1);
    named[static_cast<std::size_t>(plcNumber)] = true;
    PlcSettings* plc = PlcNumbered(settings, plcNumber);
    if (plc == nullptr) {
      settings.Notes.Add("left out [" + AreaSection(n) + "]: PLC" + std::to_string(plcNumber) + " is not configured");
      keys.LeaveOut();
      continue;
    }
    if (plc->Areas.size() >= kMaxAreasPerPlc) {
      NoteLeftOut(settings, *plc, n, "its PLC has " + std::to_string(kMaxAreasPerPlc) + " areas already");
      keys.LeaveOut();
      continue;
    }
    AreaPlacement placement;
    std::string why;
    if (plc->Protocol->AddArea(keys, placement, why))
      Place(settings, *plc, n, placement, claims);
    else
      NoteLeftOut(settings, *plc, n, why);
    keys.Finish("no such key", homes.For(SectionKind::Area, plc->ProtocolName));
  }
  for (std::size_t p = 0; p < settings.Plcs.size(); ++p) {
    PlcSettings& plc = settings.Plcs[p];
    IniSectionKeys& keys = plcKeys[p] != nullptr ? *plcKeys[p] : legacy;
    AreaPlacement placement;
    if (plc.Protocol->AddDefaultArea(keys, !named[static_cast<std::size_t>(plc.Number)], placement))
      Place(settings, plc, 0, placement, claims);
  }
}

std::vector<std::string> KnownSections() {
  std::vector<std::string> names{kBridgeSection, kLegacySection};
  for (int n = 1; n <= kMaxPlcs; ++n) names.push_back(PlcSection(n));
  for (int n = 1; n <= kMaxAreaSections; ++n) names.push_back(AreaSection(n));
  return names;
}

// "[PLC9]" is a PLC past the last, not a slip for [PLC1].
std::string NumberedSectionHint(const std::string& name) {
  const struct {
    const char* Word;
    int Most;
  } kNumbered[] = {{"PLC", kMaxPlcs}, {"Area", kMaxAreaSections}};
  for (const auto& numbered : kNumbered) {
    const std::size_t letters = std::string(numbered.Word).size();
    if (name.size() <= letters || !SameName(name.substr(0, letters), numbered.Word)) continue;
    if (name.find_first_not_of("0123456789", letters) != std::string::npos) continue;
    return std::string("; the sections are [") + numbered.Word + "1]..[" + numbered.Word + std::to_string(numbered.Most) + "]";
  }
  return {};
}

void NoteStrays(const IniText& ini, BridgeSettings& settings) {
  for (const IniKey& key : ini.Stray())
    settings.Notes.Add("line " + std::to_string(key.Line) + " \"" + key.Name + "\" not taken: no key=value in a section");
  const std::vector<std::string> known = KnownSections();
  for (const IniSection& section : ini.Sections()) {
    for (int line : section.NamedAgain) {
      std::string lost;
      for (const IniKey& key : section.Repeated)
        lost += key.Line > line ? (lost.empty() ? "" : ", ") + key.Name + " (line " + std::to_string(key.Line) + ")" : "";
      settings.Notes.Add("section [" + section.Name + "] named again (line " + std::to_string(line) +
                         "): its keys join those of line " + std::to_string(section.Line) +
                         (lost.empty() ? std::string() : "; named there already, these are not taken: " + lost));
    }
    if (IsKnownSection(section.Name)) continue;
    std::string hint = NumberedSectionHint(section.Name);
    const std::string nearest = hint.empty() ? NearestName(section.Name, known) : std::string();
    if (!nearest.empty()) hint = "; did you mean [" + nearest + "]?";
    settings.Notes.Add("section [" + section.Name + "] not taken: no such section, so its keys are not read" + hint);
  }
}

}  // namespace

std::string PlcSettings::Server() const { return Host + ":" + std::to_string(Port); }

std::string PlcSettings::Name() const { return "PLC" + std::to_string(Number) + " " + Server(); }

std::string PlcSettings::Describe(PollMode mode) const {
  std::string text = "Host=" + Host + " Port=" + std::to_string(Port) +
                     " Mode=" + ModeName(mode) + " CycleMs=" + std::to_string(CycleMs) +
                     " TimeoutMs=" + std::to_string(TimeoutMs) + " ReconnectMs=" + std::to_string(ReconnectMs) +
                     " ReconnectMaxMs=" + std::to_string(ReconnectMaxMs) + " MaxInFlight=" + std::to_string(MaxInFlight) +
                     " StatusOffset=" + (StatusOffset < 0 ? std::string("none") : std::to_string(StatusOffset)) +
                     " Protocol=" + ProtocolName;
  if (Protocol != nullptr) {
    text += " " + Protocol->Describe();
    for (std::size_t k = 0; k < Areas.size(); ++k)
      text += "; " + Protocol->DescribeArea(k) + " at byte " + std::to_string(Areas[k].Placement.ImageOffset);
  }
  return text;
}

std::string BridgeSettings::Describe() const {
  std::string text = "Mode=" + std::string(ModeName(Mode)) + " LogFile=" + LogFile +
                     " IdleStopMs=" + std::to_string(IdleStopMs) + " Record=" + Recording.Record +
                     " RecordQueueMiB=" + std::to_string(Recording.QueueMiB) +
                     " RecordMaxMiB=" + std::to_string(Recording.MaxMiB) + " ReplayFile=" + Recording.ReplayFile +
                     " ReplayClock=" + (Recording.Clock == ReplayClock::Time ? "Time" : "Calls") + " PkiFolder=" + PkiFolder;
  for (const PlcSettings& plc : Plcs) text += " | PLC" + std::to_string(plc.Number) + " " + plc.Describe(Mode);
  return text;
}

BridgeSettings ReadBridgeSettings(const IniText& ini, const std::string& iniPath) {
  BridgeSettings settings;
  settings.IniPath = iniPath;
  IniSectionKeys bridge(ini.Find(kBridgeSection), settings.Notes);
  IniSectionKeys legacy(ini.Find(kLegacySection), settings.Notes);
  const KeyHomes homes;
  ReadBridgeKeys(bridge, legacy, settings);
  bridge.Finish("no such key", homes.For(SectionKind::Bridge, ""));
  ImageClaims claims;
  PlcKeys plcKeys;
  ReadPlcs(ini, legacy, settings, claims, plcKeys);
  ReadAreas(ini, settings, claims, legacy, plcKeys, homes);
  // The notes in the file's order of sections: the PLCs', then [Modbus]'s.
  std::string legacyProtocol;
  for (std::size_t p = 0; p < plcKeys.size(); ++p) {
    const KeyHome home = homes.For(SectionKind::Plc, settings.Plcs[p].ProtocolName);
    if (plcKeys[p] != nullptr) plcKeys[p]->Finish("no such key", home);
    if (plcKeys[p] == nullptr) legacyProtocol = settings.Plcs[p].ProtocolName;
  }
  legacy.Finish(ini.Find(PlcSection(1)) != nullptr ? "[PLC1] is PLC 1" : "no such key",
                homes.For(SectionKind::Plc, legacyProtocol));
  NoteStrays(ini, settings);
  return settings;
}

const char* ModeName(PollMode mode) noexcept {
  switch (mode) {
    case PollMode::Step:
      return "Step";
    case PollMode::Replay:
      return "Replay";
    case PollMode::Cyclic:
      break;
  }
  return "Cyclic";
}

std::vector<ByteRange> FilledRanges(const std::vector<ImageSpan>& spans) {
  std::vector<ByteRange> ranges;
  for (const ImageSpan& span : spans) ranges.push_back({span.Offset, span.Bytes});
  return NormalizeRanges(ranges, static_cast<std::uint32_t>(ostrel::kPlcImageSize));
}

std::vector<ImageSpan> FilledSpans(const BridgeSettings& settings) {
  std::vector<ImageSpan> spans;
  for (std::size_t p = 0; p < settings.Plcs.size(); ++p) {
    const PlcSettings& plc = settings.Plcs[p];
    for (std::size_t k = 0; k < plc.Areas.size(); ++k)
      spans.push_back(ImageSpan{ImageSpan::Kind::Area, static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(k),
                                plc.Areas[k].Placement.ImageOffset, plc.Areas[k].Placement.ImageBytes});
    if (plc.StatusOffset >= 0)
      spans.push_back(ImageSpan{ImageSpan::Kind::Status, static_cast<std::uint8_t>(p), 0,
                                static_cast<std::uint32_t>(plc.StatusOffset), kStatusRecordSize});
  }
  return spans;
}

}  // namespace ostrel::bridge
