#include "poll_thread.h"

#include <windows.h>

#include <atomic>

#include "cyclic_poller.h"
#include "link_events.h"
#include "log_file.h"
#include "register_mirror.h"
#include "winsock_transport.h"

namespace ostrel::bridge {

namespace {

// How long a thread waiting for the backoff sleeps between looks, and the
// margin a stop waits beyond the longest cycle.
constexpr DWORD kBackoffLookMs = 10;
constexpr DWORD kStopMarginMs = 5000;

// The objects the poll thread works with. Only one thread runs at a time,
// and the host's thread touches them only while none runs.
WinsockTransport gTransport;
RegisterMirror gMirror(gTransport);
ImageHandoff gHandoff;
CyclicPoller gPoller(gMirror, gHandoff);
BridgeSettings gSettings;

HANDLE gThread = nullptr;
// Set by a stop; wakes the thread from its wait between cycles.
HANDLE gWake = nullptr;
HANDLE gFirstCycle = nullptr;
std::atomic<bool> gStopWanted{false};
std::atomic<bool> gRunning{false};
std::atomic<bool> gFirstCycleComplete{false};
std::atomic<std::uint32_t> gLastEntryTick{0};

// Closes the thread's handle when the library is unloaded; never waits.
struct HandleCloser {
  ~HandleCloser() {
    if (gThread != nullptr) CloseHandle(gThread);
    if (gWake != nullptr) CloseHandle(gWake);
    if (gFirstCycle != nullptr) CloseHandle(gFirstCycle);
  }
} gHandleCloser;

bool Idle() noexcept {
  return GetTickCount() - gLastEntryTick.load(std::memory_order_relaxed) > kIdleEndMs;
}

// Milliseconds until the next cycle is due.
DWORD WaitAfter(const CycleOutcome& outcome, Ticks cycleStart) noexcept {
  if (outcome.Result == CycleOutcome::Kind::Waiting) return kBackoffLookMs;
  const std::uint32_t spent = gTransport.Now() - cycleStart;
  return spent >= gSettings.CycleMs ? 0 : gSettings.CycleMs - spent;
}

void Poll() {
  BeginLoggedRun(gSettings);
  const std::string server = gSettings.Host + ":" + std::to_string(gSettings.Port);
  LinkEvents events(TheLog(), server);
  // A name may make this wait for the resolver: here, never in a step.
  gTransport.SetServer(gSettings.Host, gSettings.Port);
  bool firstCycleDone = false;
  const char* why = "the run ended";
  while (!gStopWanted.load(std::memory_order_acquire)) {
    if (Idle()) {
      why = "entry 36 was not called for 2 s: polling ends";
      break;
    }
    const Ticks start = gTransport.Now();
    const CycleOutcome outcome = gPoller.RunCycle();
    events.Note(outcome, gSettings.Areas);
    if (!firstCycleDone && outcome.Result != CycleOutcome::Kind::Waiting) {
      firstCycleDone = true;
      gFirstCycleComplete.store(outcome.Result == CycleOutcome::Kind::Complete, std::memory_order_release);
      SetEvent(gFirstCycle);
    }
    const DWORD wait = WaitAfter(outcome, start);
    if (wait > 0) WaitForSingleObject(gWake, wait);
  }
  gTransport.Close();
  events.Ended(why);
}

DWORD WINAPI PollMain(void* module) {
  try {
    Poll();
  } catch (...) {
  }
  gRunning.store(false, std::memory_order_release);
  FreeLibraryAndExitThread(static_cast<HMODULE>(module), 0);
  return 0;
}

bool MakeEvents() noexcept {
  if (gWake == nullptr) gWake = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (gFirstCycle == nullptr) gFirstCycle = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  return gWake != nullptr && gFirstCycle != nullptr;
}

}  // namespace

bool PollThreadRunning() noexcept { return gRunning.load(std::memory_order_acquire); }

const BridgeSettings& PollSettings() noexcept { return gSettings; }

bool StopPollThread() noexcept {
  if (gThread == nullptr) return true;
  gStopWanted.store(true, std::memory_order_release);
  SetEvent(gWake);
  const DWORD longest = gSettings.TimeoutMs + gSettings.CycleMs + kStopMarginMs;
  if (WaitForSingleObject(gThread, longest) != WAIT_OBJECT_0) return false;
  CloseHandle(gThread);
  gThread = nullptr;
  return true;
}

bool StartPollThread(const BridgeSettings& settings, bool freshRun) noexcept {
  try {
    if (!StopPollThread() || !MakeEvents()) return false;
    gSettings = settings;
    gMirror.Configure(settings);
    if (freshRun) gPoller.BeginRun();
    PollNow();  // the clock's first reading, before two threads share it
    HMODULE self = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&PollMain), &self))
      return false;
    gStopWanted.store(false, std::memory_order_relaxed);
    gFirstCycleComplete.store(false, std::memory_order_relaxed);
    ResetEvent(gWake);
    ResetEvent(gFirstCycle);
    NotePollEntry();
    gRunning.store(true, std::memory_order_release);
    gThread = CreateThread(nullptr, 0, PollMain, self, 0, nullptr);
    if (gThread == nullptr) {
      gRunning.store(false, std::memory_order_release);
      FreeLibrary(self);
      return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

bool WaitForFirstCycle(std::uint32_t ms) noexcept {
  if (gFirstCycle == nullptr || WaitForSingleObject(gFirstCycle, ms) != WAIT_OBJECT_0) return false;
  return gFirstCycleComplete.load(std::memory_order_acquire);
}

void NotePollEntry() noexcept { gLastEntryTick.store(GetTickCount(), std::memory_order_relaxed); }

ImageSlot& LatestImage() noexcept { return gHandoff.Latest(); }

Ticks PollNow() noexcept { return gTransport.Now(); }

}  // namespace ostrel::bridge
