// The PLC library's two entries, served from a Modbus/TCP server. The host
// calls them on its one thread, entry 21 before a run (once per block) and
// entry 36 in every step of every block; no exception may leave them.
//
// Cyclic mode (the default): a poll thread reads the server; entry 21 starts
// it, or restarts it on changed settings, and waits for its first cycle;
// entry 36 hands out the newest complete image at once. Step mode: entry 21
// connects afresh and entry 36 reads the server itself, once per call.
#include "entry_guard.h"
#include "link_events.h"
#include "link_status.h"
#include "log_file.h"
#include "plc_entries.h"
#include "poll_thread.h"
#include "register_mirror.h"
#include "settings_file.h"
#include "winsock_transport.h"

namespace {

using ostrel::bridge::BridgeSettings;
using ostrel::bridge::PollMode;

// The settings of the current run, from the last entry 21 (or the first
// entry 36 of a host that never prepared a run).
BridgeSettings gRunSettings;
bool gConfigured = false;

// Step mode's own connection and image, used on the host's thread only.
ostrel::bridge::WinsockTransport gStepTransport;
ostrel::bridge::RegisterMirror gStepMirror(gStepTransport);
ostrel::bridge::LinkEvents gStepEvents(ostrel::bridge::TheLog(), "");

void PutStatusRecord(std::uint8_t* image, const ostrel::bridge::LinkStatus& status, ostrel::bridge::Ticks now) {
  if (gRunSettings.StatusOffset >= 0)
    ostrel::bridge::WriteStatusRecord(image + gRunSettings.StatusOffset, status, now);
}

// Step mode, as before the poll thread: the file read afresh for every run,
// so edits take effect at the next one; a fresh connection.
std::uint16_t BeginStepRun() {
  ostrel::bridge::StopPollThread();
  gStepTransport.SetServer(gRunSettings.Host, gRunSettings.Port);
  gStepMirror.Configure(gRunSettings);
  ostrel::bridge::BeginLoggedRun(gRunSettings);
  gStepEvents.Begin(gRunSettings.Host + ":" + std::to_string(gRunSettings.Port));
  const bool connected = gStepMirror.BeginRun();
  ostrel::bridge::CycleOutcome outcome;
  outcome.Connected = connected;
  if (!connected) {
    outcome.Result = ostrel::bridge::CycleOutcome::Kind::Failed;
    outcome.Failure = gStepMirror.Status().LastFailure;
  }
  gStepEvents.Note(outcome, gRunSettings.Areas);
  return connected ? 1 : 0;
}

const std::uint8_t* StepImage() {
  const ostrel::bridge::CycleOutcome outcome = gStepMirror.ReadAreas(gStepMirror.MutableImage());
  // A healthy step on a live connection writes nothing.
  if (outcome.Connected || outcome.ExceptionCode != 0 || gStepEvents.AnyRefused() ||
      outcome.Result == ostrel::bridge::CycleOutcome::Kind::Failed)
    gStepEvents.Note(outcome, gRunSettings.Areas);
  std::uint8_t* image = gStepMirror.MutableImage();
  PutStatusRecord(image, gStepMirror.Status(), gStepTransport.Now());
  return image;
}

// Unchanged settings and a running poller: at once, connection kept.
std::uint16_t BeginCyclicRun() {
  using namespace ostrel::bridge;
  if (PollThreadRunning() && PollSettings() == gRunSettings)
    return LatestImage().Status.State == LinkState::Current ? 1 : 0;
  // A step-mode run before this one leaves no connection open.
  gStepTransport.Close();
  if (!StartPollThread(gRunSettings, true)) return 0;
  return WaitForFirstCycle(gRunSettings.TimeoutMs) ? 1 : 0;
}

const std::uint8_t* CyclicImage() {
  using namespace ostrel::bridge;
  NotePollEntry();
  // Polling ended when entry 36 paused, or was never started.
  if (!PollThreadRunning()) StartPollThread(gRunSettings, false);
  ImageSlot& slot = LatestImage();
  PutStatusRecord(slot.Image, slot.Status, PollNow());
  return slot.Image;
}

void Configure() {
  gRunSettings = ostrel::bridge::ReadSettingsFile();
  gConfigured = true;
}

}  // namespace

extern "C" {

std::uint16_t __stdcall PlcBeginRun() {
  return ostrel::GuardEntry<std::uint16_t>(0, [] {
    Configure();
    return gRunSettings.Mode == PollMode::Step ? BeginStepRun() : BeginCyclicRun();
  });
}

const std::uint8_t* __stdcall PlcMemoryImage() {
  return ostrel::GuardEntry<const std::uint8_t*>(gStepMirror.Image(), [] {
    // A host that never prepared a run still gets the configured server.
    if (!gConfigured) {
      Configure();
      if (gRunSettings.Mode == PollMode::Step) BeginStepRun();
    }
    return gRunSettings.Mode == PollMode::Step ? StepImage() : CyclicImage();
  });
}

}  // extern "C"
