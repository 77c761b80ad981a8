// The PLC library's two entries, served from the PLCs of OSL_S7AG.ini. The
// host calls them, entry 21 before a run (once per block) and entry 36 in
// every step of every block; no exception may leave them. The contract is
// one thread, but a host that calls from several never crashes the bridge:
// the entries run one at a time (one lock, uncontended on a host of one
// thread), and each thread gets an image of its own (caller_images.h).
//
// Cyclic mode (the default): a poll thread per PLC reads it; entry 21 starts
// them, or restarts those whose settings changed, waiting for no thread and
// for their first cycles at most 50 ms;
// entry 36 hands out an image composed of every PLC's newest complete one,
// at once. Step mode: entry 21 connects afresh, and the first entry 36 of
// each host step reads every PLC itself, each PLC's read (its name's lookup
// included) bounded by its TimeoutMs in all. In both, the entry-36 calls of
// one host step share one snapshot (snapshot_rule.h), and with Record=FILE
// every image handed out is recorded (recording_thread.h).
// Replay mode: no PLC; entry 36 hands out a recording's images (replay_source.h).
#include <windows.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "bridge_life.h"
#include "bridge_log.h"
#include "caller_images.h"
#include "engine_log.h"
#include "entry_guard.h"
#include "image_compose.h"
#include "link_events.h"
#include "opcua_protocol.h"
#include "log_file.h"
#include "pki_folder.h"
#include "plc_channel.h"
#include "plc_entries.h"
#include "plc_image.h"
#include "poll_thread.h"
#include "recording_thread.h"
#include "replay_source.h"
#include "run_log.h"
#include "settings_file.h"
#include "snapshot_rule.h"
#include "system_random.h"

namespace {

using namespace ostrel::bridge;

// The settings of the current run, from the last entry 21 (or the first
// entry 36 of a host that never prepared a run). In cyclic mode the PLCs'
// settings move on into their pollers.
BridgeSettings gRunSettings;
PollMode gMode = PollMode::Cyclic;
bool gConfigured = false;
std::string gLoggedSettings;
SnapshotRule gSnapshots;
// The first calling thread's image; every thread's holds the current snapshot.
std::uint8_t gImage[ostrel::kPlcImageSize] = {};
CallerImages gCallerImages(gImage);
// A thread refused (too many at once) gets this image, never written.
const std::uint8_t gRefusedImage[ostrel::kPlcImageSize] = {};
bool gRefusalLogged = false;

// Serialises the entries: one atomic exchange to enter, uncontended on a
// host of one thread (a critical section cost twice as much in the step).
// A waiter spins a moment, then yields, then sleeps: another thread's
// step-mode read may hold it for a TimeoutMs.
std::atomic<bool> gEntryBusy{false};
constexpr int kSpinsBeforeYield = 200;
constexpr int kYieldsBeforeSleep = 50;

struct EntryTurn {
  EntryTurn() noexcept {
    for (int tries = 0; gEntryBusy.exchange(true, std::memory_order_acquire); ++tries) {
      if (tries < kSpinsBeforeYield) YieldProcessor();
      else Sleep(tries < kSpinsBeforeYield + kYieldsBeforeSleep ? 0 : 1);
    }
  }
  ~EntryTurn() { gEntryBusy.store(false, std::memory_order_release); }
  EntryTurn(const EntryTurn&) = delete;
  EntryTurn& operator=(const EntryTurn&) = delete;
};

// Recording's plan for the runs of these settings (empty Path: none).
RecordingPlan gRecordingPlan;

// Step mode's channels, touched only within the entries (one at a time).
struct StepPlc {
  explicit StepPlc(PlcSettings&& settings)
      : Channel(std::move(settings), PollMode::Step, nullptr, nullptr), Events(EngineLog(), Channel.Settings) {
    // "connected" as the connection is made, not after the step.
    Channel.Poller.Watch(&Events);
  }
  PlcChannel Channel;
  LinkEvents Events;
};
std::unique_ptr<StepPlc> gStep[kMaxPlcs];

// OPC UA PLCs encrypt their passwords with the system's random numbers, and
// keep their certificates in the PKI folder; both are made when the library
// loads (the folder's lock without any wait), not in a function-local static.
SystemRandom gSystemRandom;
PkiFolder gPkiFolder(gSystemRandom);

// Read once when the library loads, not in a function-local static.
const double gCountsPerMs = [] {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return static_cast<double>(f.QuadPart) / 1000.0;
}();

double PreciseNowMs() noexcept {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) / gCountsPerMs;
}

void OpenLog(const BridgeSettings& settings, const std::string& folder) {
  std::string complaint;
  const std::string path = LogPathOnDisk(settings.LogFile, folder, complaint);
  OpenEngineLog(path);
  if (!complaint.empty()) EngineLog().Write("LogFile \"" + settings.LogFile + "\" " + complaint + ": logging here instead");
}

void CloseStepChannels();

// The PKI folder of these settings, for the connections made from now on;
// what is wrong with the setting, for the log.
std::string UsePkiFolder(const BridgeSettings& settings, const std::string& folder) {
  std::string complaint;
  gPkiFolder.UseFolder(opcua::PkiFolderPath(settings.PkiFolder, folder, complaint));
  if (complaint.empty()) return {};
  return "PkiFolder \"" + settings.PkiFolder + "\" " + complaint + ": the certificates are in " +
         gPkiFolder.Paths().Root + " instead";
}

void NoteRecording(const std::string& line) { EngineLog().Write(line); }

// What a recording of these settings will be; Record's name by LogFile's rules.
void PlanRecording(const BridgeSettings& settings, SettingsFile& file) {
  gRecordingPlan = RecordingPlan();
  const RecordingSettings& keys = settings.Recording;
  if (keys.Record.empty() || settings.Mode == PollMode::Replay) return;
  std::string complaint;
  gRecordingPlan.Path = LogPathFor(keys.Record, file.Folder, kDefaultRecordFileName, complaint);
  if (!complaint.empty())
    EngineLog().Write("Record \"" + keys.Record + "\" " + complaint + ": recording to " + gRecordingPlan.Path + " instead");
  gRecordingPlan.QueueMiB = keys.QueueMiB;
  gRecordingPlan.MaxMiB = keys.MaxMiB;
  gRecordingPlan.Ranges = FilledRanges(FilledSpans(settings));
  gRecordingPlan.IniText = std::move(file.Text);
}

// A run begins: the last run's recording is closed, this one's begun.
void BeginRunRecording() {
  EndRecording();
  if (!gRecordingPlan.Path.empty()) BeginRecording(gRecordingPlan, NoteRecording);
}

// The file read afresh for every entry 21, so edits take effect at the next run.
void Configure(bool newRun) {
  // Before the settings make their protocols, which take both.
  opcua::UseSystemRandom(&gSystemRandom);
  opcua::UsePkiStore(&gPkiFolder);
  SettingsFile file = ReadSettingsFile();
  const std::string described = file.Settings.Describe();
  const bool changed = described != gLoggedSettings;
  // Before the PLCs' settings move into their pollers.
  if (newRun || changed) PlanRecording(file.Settings, file);
  const std::string pkiComplaint = UsePkiFolder(file.Settings, file.Folder);
  gRunSettings = std::move(file.Settings);
  gMode = gRunSettings.Mode;
  gConfigured = true;
  if (changed) gCallerImages.Clear();
  if (!newRun && !changed) return;
  OpenLog(gRunSettings, file.Folder);
  LogBridgeStart(EngineLog(), gRunSettings, file.Folder, file.Hint);
  if (!pkiComplaint.empty()) EngineLog().Write(pkiComplaint);
  gLoggedSettings = described;
  if (newRun) BeginRunRecording();
}

// Replay: no PLC is polled; a new run reads the recording afresh.
std::uint16_t BeginReplayRun(bool newRun) {
  StopPollers();
  CloseStepChannels();
  if (newRun) {
    std::string complaint;
    const std::string& setting = gRunSettings.Recording.ReplayFile;
    const std::string path = setting.empty() ? std::string() : LogPathFor(setting, LibraryFolder(), "", complaint);
    if (!complaint.empty()) {
      EngineLog().Write("replay: ReplayFile \"" + setting + "\" " + complaint + "; entry 21 returns 0");
      BeginReplay("", gRunSettings.Recording.Clock, EngineLog());
    } else {
      BeginReplay(path, gRunSettings.Recording.Clock, EngineLog());
    }
    if (!Replaying()) gCallerImages.Clear();
  }
  return Replaying() ? 1 : 0;
}

// Each connection ends with its protocol's farewell, which the host's
// thread sends only as far as the socket takes it at once.
void CloseStepChannels() {
  for (std::unique_ptr<StepPlc>& plc : gStep) {
    if (plc != nullptr) plc->Channel.Poller.EndConnection(0);
    plc.reset();
  }
}

// One step-mode read of a PLC (its connect, or a cycle): every wait in it,
// the name's lookup included, ends within the PLC's TimeoutMs of its start,
// not TimeoutMs per exchange; the poller knows the bound, so that a wait it
// cuts short is not taken for a PLC that drops requests.
template <class Read>
CycleOutcome BoundedRead(StepPlc& plc, Read read) {
  WinsockTransport& transport = plc.Channel.Transport;
  const Ticks limit = transport.Now() + plc.Channel.Settings.TimeoutMs;
  transport.CapWaits(limit);
  const CycleOutcome outcome = read(plc.Channel.Poller, limit);
  transport.Uncap();
  return outcome;
}

// Step mode: fresh channels, connected now when connect says so.
std::uint16_t BeginStepRun(bool connect) {
  // The pollers are asked to stop, not waited for: the step path has its own channels.
  StopPollers();
  CloseStepChannels();
  bool all = true;
  for (PlcSettings& plc : gRunSettings.Plcs) {
    const std::size_t slot = static_cast<std::size_t>(plc.Number - 1);
    gStep[slot] = std::make_unique<StepPlc>(std::move(plc));
    StepPlc& step = *gStep[slot];
    LogPlcStart(EngineLog(), step.Channel.Settings, PollMode::Step);
    step.Channel.Poller.BeginRun();
    if (!connect) continue;
    const CycleOutcome outcome = BoundedRead(step, [](PlcPoller& poller, Ticks limit) { return poller.Connect(limit); });
    step.Events.Note(outcome);
    all = all && outcome.Connected;
  }
  gSnapshots.SetHoldMs(kLeastHoldMs);
  return all ? 1 : 0;
}

// A recording closed with the bridge's life (the host paused): this entry 36 begins a new run.
void RenewEndedRecording() {
  if (!gRecordingPlan.Path.empty() && RecordingEndedWithLife() && !RecordingUnderWay()) BeginRunRecording();
}

// The calling thread's image, holding the current snapshot; null for a
// thread refused (one log line says so, once).
std::uint8_t* CallerImage(int slot) {
  if (slot != CallerImages::kRefused) return gCallerImages.Current(slot);
  if (!gRefusalLogged) {
    gRefusalLogged = true;
    EngineLog().Write("entry 36 called from more threads at once than the bridge serves (" +
                      std::to_string(CallerImages::kMostCallers) + "): those beyond get an empty image");
  }
  return nullptr;
}

const std::uint8_t* StepImage(int slot) {
  RenewEndedRecording();
  std::uint8_t* image = CallerImage(slot);
  if (image == nullptr) return gRefusedImage;
  if (!gSnapshots.TakesNewSnapshot(PreciseNowMs())) {
    RecordImage(image, false);
    return image;
  }
  for (const std::unique_ptr<StepPlc>& plc : gStep) {
    if (plc == nullptr) continue;
    const CycleOutcome outcome = BoundedRead(*plc, [](PlcPoller& poller, Ticks limit) { return poller.RunCycle(limit); });
    // A healthy step on a live connection writes nothing.
    if (plc->Events.IsNews(outcome)) plc->Events.Note(outcome);
  }
  for (const std::unique_ptr<StepPlc>& plc : gStep) {
    if (plc == nullptr) continue;
    PlcChannel& channel = plc->Channel;
    ComposePlc(image, channel.Settings, channel.Handoff.Latest(), channel.Base, channel.Transport.Now());
  }
  gCallerImages.TookSnapshot(slot);
  gSnapshots.SnapshotReady(PreciseNowMs());
  RecordImage(image, true);
  return image;
}

std::uint16_t BeginCyclicRun(bool newRun, bool wait) {
  // A step-mode run before this one leaves no connection open.
  CloseStepChannels();
  const bool current = RunPollers(gRunSettings, newRun, wait);
  gSnapshots.SetHoldMs(ShortestPollCycleMs());
  return current ? 1 : 0;
}

// No network, no wait, no allocation: a new snapshot is a copy of each
// PLC's newest image.
const std::uint8_t* CyclicImage(int slot, double nowMs) {
  std::uint8_t* image = CallerImage(slot);
  if (image == nullptr) return gRefusedImage;
  if (!gSnapshots.TakesNewSnapshot(nowMs)) {
    RecordImage(image, false);
    return image;
  }
  RestartEndedPollers();
  RenewEndedRecording();
  ComposePollers(image, TransportNow());
  gCallerImages.TookSnapshot(slot);
  RecordImage(image, true);
  return image;
}

// Replay's image is its own buffer, rewritten at every call: a host of
// several threads gets a copy in each thread's.
const std::uint8_t* ReplayedImage(int slot) {
  const std::uint8_t* replayed = ReplayImage(EngineLog());
  if (!gCallerImages.Shared()) return replayed;
  std::uint8_t* image = CallerImage(slot);
  if (image == nullptr) return gRefusedImage;
  std::memcpy(image, replayed, ostrel::kPlcImageSize);
  return image;
}

}  // namespace

extern "C" {

std::uint16_t __stdcall PlcBeginRun() {
  const void* caller = __builtin_return_address(0);
  return ostrel::GuardEntry<std::uint16_t>(0, [caller] {
    const EntryTurn turn;
    NoteEntry(caller);
    const bool newRun = gSnapshots.NoteBeginRun();
    Configure(newRun);
    if (gMode == PollMode::Replay) return BeginReplayRun(newRun);
    return gMode == PollMode::Step ? BeginStepRun(true) : BeginCyclicRun(newRun, true);
  });
}

const std::uint8_t* __stdcall PlcMemoryImage() {
  const void* caller = __builtin_return_address(0);
  return ostrel::GuardEntry<const std::uint8_t*>(gImage, [caller] {
    const EntryTurn turn;
    NoteEntry(caller);
    // A host that never prepared a run still gets the configured PLCs, the
    // first step waiting for them no longer than one cycle of theirs.
    if (!gConfigured) {
      Configure(true);
      if (gMode == PollMode::Replay) BeginReplayRun(true);
      else if (gMode == PollMode::Step) BeginStepRun(false);
      else BeginCyclicRun(true, false);
    }
    const double nowMs = PreciseNowMs();
    const int slot = gCallerImages.SlotOf(GetCurrentThreadId(), nowMs);
    if (gMode == PollMode::Replay) {
      gSnapshots.TakesNewSnapshot(nowMs);  // the run's calls counted: the next entry 21 begins a new run
      return ReplayedImage(slot);
    }
    return gMode == PollMode::Step ? StepImage(slot) : CyclicImage(slot, nowMs);
  });
}

}  // extern "C"
