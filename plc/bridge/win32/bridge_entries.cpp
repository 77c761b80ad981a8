// The PLC library's two entries, served from the PLCs of OSL_S7AG.ini. The
// host calls them on its one thread, entry 21 before a run (once per block)
// and entry 36 in every step of every block; no exception may leave them.
//
// Cyclic mode (the default): a poll thread per PLC reads it; entry 21 starts
// them, or restarts those whose settings changed, and waits for their first
// cycles; entry 36 hands out an image composed of every PLC's newest
// complete one, at once. Step mode: entry 21 connects afresh, and the first
// entry 36 of each host step reads every PLC itself. In both, the entry-36
// calls of one host step share one snapshot (snapshot_rule.h), and with
// Record=FILE every image handed out is recorded (recording_thread.h).
// Replay mode: no PLC; entry 36 hands out a recording's images (replay_source.h).
#include <windows.h>

#include <cstring>
#include <memory>

#include "bridge_life.h"
#include "bridge_log.h"
#include "engine_log.h"
#include "entry_guard.h"
#include "image_compose.h"
#include "link_events.h"
#include "log_file.h"
#include "plc_channel.h"
#include "plc_entries.h"
#include "plc_image.h"
#include "poll_thread.h"
#include "recording_thread.h"
#include "replay_source.h"
#include "run_log.h"
#include "settings_file.h"
#include "snapshot_rule.h"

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
// Entry 36's image: the current snapshot.
std::uint8_t gImage[ostrel::kPlcImageSize] = {};
// Recording's plan for the runs of these settings (empty Path: none).
RecordingPlan gRecordingPlan;

// Step mode's channels, on the host's thread only.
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
  SettingsFile file = ReadSettingsFile();
  const std::string described = file.Settings.Describe();
  const bool changed = described != gLoggedSettings;
  // Before the PLCs' settings move into their pollers.
  if (newRun || changed) PlanRecording(file.Settings, file);
  gRunSettings = std::move(file.Settings);
  gMode = gRunSettings.Mode;
  gConfigured = true;
  if (changed) std::memset(gImage, 0, sizeof gImage);
  if (!newRun && !changed) return;
  OpenLog(gRunSettings, file.Folder);
  LogBridgeStart(EngineLog(), gRunSettings, file.Folder, file.Hint);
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
    if (!Replaying()) std::memset(gImage, 0, sizeof gImage);
  }
  return Replaying() ? 1 : 0;
}

void CloseStepChannels() {
  for (std::unique_ptr<StepPlc>& plc : gStep) plc.reset();
}

// Step mode: fresh channels, connected now when connect says so.
std::uint16_t BeginStepRun(bool connect) {
  // A poller that does not stop is left to itself: the step path has its own channels.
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
    // A step waits at most TimeoutMs in all, not TimeoutMs per exchange.
    PlcChannel& channel = step.Channel;
    const CycleOutcome outcome = channel.Poller.Connect(channel.Transport.Now() + channel.Settings.TimeoutMs);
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

const std::uint8_t* StepImage() {
  RenewEndedRecording();
  if (!gSnapshots.TakesNewSnapshot(PreciseNowMs())) {
    RecordImage(gImage, false);
    return gImage;
  }
  for (const std::unique_ptr<StepPlc>& plc : gStep) {
    if (plc == nullptr) continue;
    PlcChannel& channel = plc->Channel;
    const CycleOutcome outcome = channel.Poller.RunCycle(channel.Transport.Now() + channel.Settings.TimeoutMs);
    // A healthy step on a live connection writes nothing.
    if (plc->Events.IsNews(outcome)) plc->Events.Note(outcome);
  }
  for (const std::unique_ptr<StepPlc>& plc : gStep) {
    if (plc == nullptr) continue;
    PlcChannel& channel = plc->Channel;
    ComposePlc(gImage, channel.Settings, channel.Handoff.Latest(), channel.Base, channel.Transport.Now());
  }
  gSnapshots.SnapshotReady(PreciseNowMs());
  RecordImage(gImage, true);
  return gImage;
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
const std::uint8_t* CyclicImage() {
  if (!gSnapshots.TakesNewSnapshot(PreciseNowMs())) {
    RecordImage(gImage, false);
    return gImage;
  }
  RestartEndedPollers();
  RenewEndedRecording();
  ComposePollers(gImage, TransportNow());
  RecordImage(gImage, true);
  return gImage;
}

}  // namespace

extern "C" {

std::uint16_t __stdcall PlcBeginRun() {
  const void* caller = __builtin_return_address(0);
  return ostrel::GuardEntry<std::uint16_t>(0, [caller] {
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
    NoteEntry(caller);
    // A host that never prepared a run still gets the configured PLCs, the
    // first step waiting for them no longer than one cycle of theirs.
    if (!gConfigured) {
      Configure(true);
      if (gMode == PollMode::Replay) BeginReplayRun(true);
      else if (gMode == PollMode::Step) BeginStepRun(false);
      else BeginCyclicRun(true, false);
    }
    if (gMode == PollMode::Replay) {
      gSnapshots.TakesNewSnapshot(PreciseNowMs());  // the run's calls counted: the next entry 21 begins a new run
      return ReplayImage(EngineLog());
    }
    return gMode == PollMode::Step ? StepImage() : CyclicImage();
  });
}

}  // extern "C"
