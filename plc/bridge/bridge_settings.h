#pragma once
// The bridge's settings, read from OSL_S7AG.ini's text: [Bridge] for the
// bridge as a whole (Mode, LogFile, IdleStopMs, PkiFolder, recording), [PLC1]..[PLC8] for the PLCs
// (one connection each, the keys every protocol shares read here, the
// protocol's own by the protocol), and [Area1]..[Area64] for the areas, each
// of one PLC (PLC=n, default 1). The old [Modbus] section is PLC 1 when there
// is no [PLC1], and supplies Mode and LogFile when [Bridge] lacks them, so a
// file of one PLC reads as it always did. Every key is optional; a value
// that does not convert, or lies outside its range, falls back to the
// default, and every key not taken is noted for the log. Numbers follow the
// suite's integer rule (decimal, or hexadecimal after "$" or "0x").
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ini_text.h"
#include "plc_protocol.h"
#include "recording_format.h"
#include "settings_keys.h"

namespace ostrel::bridge {

constexpr const char* kSettingsFileName = "OSL_S7AG.ini";
constexpr const char* kDefaultLogFileName = "OSL_S7AG.log";
constexpr int kMaxPlcs = 8;
constexpr int kMaxAreaSections = 64;
// Areas of one PLC: one bit each in its status record's word +12.
constexpr std::size_t kMaxAreasPerPlc = 16;
constexpr std::uint32_t kMaxInFlight = 16;
constexpr std::uint32_t kDefaultIdleStopMs = 60000;

enum class PollMode : std::uint8_t {
  Cyclic,  // a thread per PLC polls; entry 36 hands out the newest images
  Step,    // one refresh per host step, on the host's thread
  Replay,  // no PLC: entry 36 hands out the images of a recording (ReplayFile)
};

// The mode's name as the ini writes it.
const char* ModeName(PollMode mode) noexcept;

constexpr const char* kDefaultRecordFileName = "OSL_S7AG.rec";
constexpr std::uint32_t kDefaultRecordQueueMiB = 16;
constexpr std::uint32_t kMaxRecordQueueMiB = 256;
constexpr std::uint32_t kDefaultRecordMaxMiB = 1024;
constexpr std::uint32_t kMaxRecordMaxMiB = 1u << 20;

// Recording and replay ([Bridge] Record, RecordQueueMiB, RecordMaxMiB,
// ReplayFile, ReplayClock).
struct RecordingSettings {
  std::string Record;  // the file as given; empty: no recording
  std::uint32_t QueueMiB = kDefaultRecordQueueMiB;
  std::uint32_t MaxMiB = kDefaultRecordMaxMiB;
  std::string ReplayFile;  // Mode=Replay's recording, as given
  ReplayClock Clock = ReplayClock::Calls;
};

// An area of a PLC: where it lands, and which section named it.
struct PlcArea {
  AreaPlacement Placement;
  int Number = 0;  // N of [AreaN]; 0 for the protocol's default area
};

struct PlcSettings {
  int Number = 1;  // n of [PLCn]
  std::string ProtocolName;
  // A numeric IPv4 address or a host name (resolved by the poller).
  std::string Host = "127.0.0.1";
  std::uint16_t Port = 0;
  // The longest one cycle (or step) waits for the PLC, connecting included.
  std::uint32_t TimeoutMs = 200;
  // After a failure the next connection attempt waits ReconnectMs, doubling
  // with every further failure up to ReconnectMaxMs (never below kReconnectFloorMs).
  std::uint32_t ReconnectMs = 200;
  std::uint32_t ReconnectMaxMs = 5000;
  // Start-to-start time of the poll cycles; 0 polls back to back.
  std::uint32_t CycleMs = 10;
  // Requests on the connection before a reply is awaited.
  std::uint32_t MaxInFlight = 1;
  // Image byte of the PLC's status record; negative: none.
  long StatusOffset = -1;
  // In the protocol's order: index k is the protocol's area k.
  std::vector<PlcArea> Areas;
  std::unique_ptr<PlcProtocol> Protocol;

  // "127.0.0.1:1502", and "PLC1 127.0.0.1:1502", as the log names the PLC.
  std::string Server() const;
  std::string Name() const;
  // The settings in one line: equal text, equal settings.
  std::string Describe(PollMode mode) const;
};

struct BridgeSettings {
  // The file the settings came from; empty when none was found.
  std::string IniPath;
  PollMode Mode = PollMode::Cyclic;
  // The log's file name as given (kDefaultLogFileName when the key is
  // missing); empty: no log.
  std::string LogFile = kDefaultLogFileName;
  // Polling ends after this long without entry 21 or 36; 0: never while a
  // calling module is loaded.
  std::uint32_t IdleStopMs = kDefaultIdleStopMs;
  RecordingSettings Recording;
  // OPC UA security's certificates (opcua/pki_layout.h), as given; empty:
  // the default folder beside the bridge.
  std::string PkiFolder;
  std::vector<PlcSettings> Plcs;  // by number, those left out missing
  // The log's lines about the file: keys not taken or not used, PLCs and
  // areas left out.
  SettingsNotes Notes;

  // The whole in one text: equal text, equal settings.
  std::string Describe() const;
};

// The settings of the file's text (iniPath empty: no file, the defaults).
BridgeSettings ReadBridgeSettings(const IniText& ini, const std::string& iniPath);

// One part of the image the bridge fills: an area of a PLC, or its status record.
struct ImageSpan {
  enum class Kind : std::uint8_t { Area, Status };
  Kind What = Kind::Area;
  std::uint8_t Plc = 0;   // index in BridgeSettings::Plcs
  std::uint8_t Area = 0;  // the protocol's area index (Area only)
  std::uint32_t Offset = 0;
  std::uint32_t Bytes = 0;

  bool operator==(const ImageSpan& o) const noexcept {
    return What == o.What && Plc == o.Plc && Area == o.Area && Offset == o.Offset && Bytes == o.Bytes;
  }
};

// Every image byte the bridge fills, PLC by PLC, areas before the status record.
std::vector<ImageSpan> FilledSpans(const BridgeSettings& settings);

// The bytes the spans fill, as recording takes them: sorted and joined.
std::vector<ByteRange> FilledRanges(const std::vector<ImageSpan>& spans);

}  // namespace ostrel::bridge
