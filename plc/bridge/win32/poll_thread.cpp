#include "poll_thread.h"

#include <windows.h>

#include <algorithm>
#include <atomic>

#include "bridge_life.h"
#include "engine_log.h"
#include "image_compose.h"
#include "link_events.h"
#include "plc_channel.h"
#include "poll_loop.h"
#include "run_log.h"

namespace ostrel::bridge {

namespace {

// How long a new poller waits for the thread of the one it replaces to end
// before it connects (a device may take one connection only): every wait of
// a poller ends at once on its stop event, so only a thread that cannot be
// cut short could take longer, and the new one then goes ahead.
constexpr DWORD kPredecessorWaitMs = 1000;
// How long a run start gives new pollers' first cycles, at most (and never
// more than their TimeoutMs): a PLC that answers at once is in the first
// step's image, and one that does not never holds the host up for longer.
constexpr DWORD kFirstCycleGraceMs = 50;
constexpr const char* kSettingsChanged = "the settings changed";
constexpr const char* kStopAsked = "the bridge stopped it";
constexpr const char* kProcessExits = "the process exits";

bool LifeOver() { return LifeEnds() != nullptr; }

enum class ThreadState : int { Idle, Running, Finished, Orphaned };

// A PLC's poll thread and its channel.
struct Poller final : PollLife {
  Poller(PlcSettings&& settings, HANDLE stop, HANDLE firstCycle)
      : Stop(stop),
        FirstCycleEvent(firstCycle),
        Channel(std::move(settings), PollMode::Cyclic, stop, LifeOver),
        Events(EngineLog(), Channel.Settings) {}
  ~Poller() override {
    if (Thread != nullptr) CloseHandle(Thread);
    if (Predecessor != nullptr) CloseHandle(Predecessor);
    CloseHandle(Stop);
    CloseHandle(FirstCycleEvent);
  }
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  const char* EndReason() override {
    if (const char* end = LifeEnds()) return end;
    return Channel.Transport.StopWanted() ? StopWhy.load(std::memory_order_acquire) : nullptr;
  }
  void FirstCycle(bool) override { SetEvent(FirstCycleEvent); }

  HANDLE Stop;
  HANDLE FirstCycleEvent;  // manual reset
  PlcChannel Channel;
  // The thread's lines; here rather than on its stack, so that a thread the
  // system ends at process exit still gets its closing line (EndPollersAtExit).
  LinkEvents Events;
  HANDLE Thread = nullptr;
  // The thread of the poller this one replaces, waited for before the first
  // connect (null: none); the thread's alone once it runs.
  HANDLE Predecessor = nullptr;
  std::atomic<ThreadState> State{ThreadState::Idle};
  std::atomic<const char*> StopWhy{kStopAsked};
  // The thread wrote its closing line ("polling ends" with the totals).
  std::atomic<bool> EndWritten{false};
};

Poller* gPollers[kMaxPlcs] = {};

// Closes what the library holds when it is unloaded; never waits. A thread
// still running (the process exits) keeps its poller.
struct PollerCloser {
  ~PollerCloser() {
    for (Poller*& poller : gPollers) {
      if (poller != nullptr && poller->State.load(std::memory_order_acquire) != ThreadState::Running) delete poller;
      poller = nullptr;
    }
  }
} gPollerCloser;

// The replaced poller's connection closed first, unless a stop comes.
void AwaitPredecessor(Poller& poller) noexcept {
  if (poller.Predecessor == nullptr) return;
  HANDLE handles[2] = {poller.Predecessor, poller.Stop};
  WaitForMultipleObjects(2, handles, FALSE, kPredecessorWaitMs);
  CloseHandle(poller.Predecessor);
  poller.Predecessor = nullptr;
}

DWORD WINAPI PollMain(void* argument) {
  Poller* poller = static_cast<Poller*>(argument);
  HMODULE self = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&PollMain), &self);
  try {
    AwaitPredecessor(*poller);
    PlcChannel& channel = poller->Channel;
    LogPlcStart(EngineLog(), channel.Settings, PollMode::Cyclic);
    poller->Events.Begin();
    RunPollLoop(channel.Poller, channel.Transport, poller->Events, *poller);
  } catch (...) {
  }
  poller->EndWritten.store(true, std::memory_order_release);
  // The host's thread left the poller to this thread: nobody else frees it.
  if (poller->State.exchange(ThreadState::Finished, std::memory_order_acq_rel) == ThreadState::Orphaned) delete poller;
  FreeLibraryAndExitThread(self, 0);
  return 0;
}

Poller* MakePoller(PlcSettings&& settings) {
  const HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  const HANDLE first = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (stop == nullptr || first == nullptr) {
    if (stop != nullptr) CloseHandle(stop);
    if (first != nullptr) CloseHandle(first);
    return nullptr;
  }
  return new Poller(std::move(settings), stop, first);
}

// The thread of a poller whose thread ended by itself: its handle closed.
// Never waits (entry 36 restarts pollers): a finished thread touches its
// poller no more, whatever is left of its exit.
void Reap(Poller& poller) noexcept {
  if (poller.State.load(std::memory_order_acquire) != ThreadState::Finished) return;
  CloseHandle(poller.Thread);
  poller.Thread = nullptr;
  poller.State.store(ThreadState::Idle, std::memory_order_release);
}

bool StartThread(Poller& poller, bool freshRun) noexcept {
  Reap(poller);
  if (poller.State.load(std::memory_order_acquire) != ThreadState::Idle) return false;
  if (freshRun) {
    poller.Channel.Poller.BeginRun();
    poller.Channel.Base = StatusBase{};
  }
  ResetEvent(poller.Stop);
  ResetEvent(poller.FirstCycleEvent);
  poller.StopWhy.store(kStopAsked, std::memory_order_relaxed);
  poller.EndWritten.store(false, std::memory_order_relaxed);
  // The thread's own reference on this library, let go as it leaves.
  HMODULE self = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&PollMain), &self))
    return false;
  poller.State.store(ThreadState::Running, std::memory_order_release);
  poller.Thread = CreateThread(nullptr, 0, PollMain, &poller, 0, nullptr);
  if (poller.Thread == nullptr) {
    poller.State.store(ThreadState::Idle, std::memory_order_release);
    FreeLibrary(self);
    return false;
  }
  return true;
}

// Asks the poller's thread to end and never waits for it: a running thread
// is left the poller, frees it as it leaves and lets go of the library then
// (it is joined in the background). Returns the thread's handle, duplicated,
// for a successor to wait on (null: no thread ran, or none was wanted).
HANDLE LetGo(Poller*& poller, const char* why, bool wantThread) noexcept {
  if (poller == nullptr) return nullptr;
  Reap(*poller);
  HANDLE thread = nullptr;
  if (poller->State.load(std::memory_order_acquire) == ThreadState::Running) {
    if (wantThread)
      DuplicateHandle(GetCurrentProcess(), poller->Thread, GetCurrentProcess(), &thread, SYNCHRONIZE, FALSE, 0);
    poller->StopWhy.store(why, std::memory_order_release);
    SetEvent(poller->Stop);
    ThreadState expected = ThreadState::Running;
    if (poller->State.compare_exchange_strong(expected, ThreadState::Orphaned, std::memory_order_acq_rel)) {
      poller = nullptr;
      return thread;
    }
    Reap(*poller);  // it finished just now after all
  }
  delete poller;
  poller = nullptr;
  return thread;
}

PlcSettings* PlcNumbered(BridgeSettings& settings, int number) {
  for (std::size_t k = 0; k < settings.Plcs.size(); ++k) {
    if (settings.Plcs[k].Number == number && settings.Plcs[k].Protocol != nullptr) return &settings.Plcs[k];
  }
  return nullptr;
}

bool AllCurrent() noexcept {
  for (Poller* poller : gPollers) {
    if (poller != nullptr && !HasCurrentData(poller->Channel.Handoff.Latest().Status.State)) return false;
  }
  return true;
}

}  // namespace

bool RunPollers(BridgeSettings& settings, bool newRun, bool wait) {
  RenewLife();
  SetIdleStopMs(settings.IdleStopMs);
  HANDLE firstCycles[kMaxPlcs];
  DWORD started = 0;
  std::uint32_t graceMs = kFirstCycleGraceMs;
  for (int slot = 0; slot < kMaxPlcs; ++slot) {
    PlcSettings* plc = PlcNumbered(settings, slot + 1);
    Poller*& poller = gPollers[slot];
    if (poller != nullptr) Reap(*poller);
    const bool same = poller != nullptr && plc != nullptr && poller->Channel.Described == plc->Describe(settings.Mode);
    if (same && poller->State.load(std::memory_order_acquire) == ThreadState::Running) {
      if (newRun) poller->Channel.Base = BaseOf(poller->Channel.Handoff.Latest().Status);
      continue;
    }
    if (!same) {
      const HANDLE predecessor = LetGo(poller, kSettingsChanged, plc != nullptr);
      if (plc != nullptr) poller = MakePoller(std::move(*plc));
      if (poller == nullptr) {
        if (predecessor != nullptr) CloseHandle(predecessor);
        continue;
      }
      poller->Predecessor = predecessor;
    }
    if (StartThread(*poller, true)) {
      firstCycles[started++] = poller->FirstCycleEvent;
      graceMs = std::min(graceMs, poller->Channel.Settings.TimeoutMs);
    }
  }
  if (wait && started > 0) WaitForMultipleObjects(started, firstCycles, TRUE, graceMs);
  return AllCurrent();
}

void RestartEndedPollers() noexcept {
  bool any = false;
  for (Poller* poller : gPollers) {
    if (poller != nullptr && poller->State.load(std::memory_order_acquire) == ThreadState::Finished) any = true;
  }
  if (!any) return;
  RenewLife();
  for (Poller* poller : gPollers) {
    if (poller != nullptr && poller->State.load(std::memory_order_acquire) == ThreadState::Finished)
      StartThread(*poller, false);
  }
}

void StopPollers() noexcept {
  for (Poller*& poller : gPollers) LetGo(poller, kStopAsked, false);
}

void EndPollersAtExit() noexcept {
  for (Poller* poller : gPollers) {
    if (poller == nullptr || poller->EndWritten.load(std::memory_order_acquire)) continue;
    const ThreadState state = poller->State.load(std::memory_order_acquire);
    if (state != ThreadState::Running && state != ThreadState::Orphaned) continue;
    try {
      PlcChannel& channel = poller->Channel;
      poller->Events.Ended(kProcessExits, channel.Poller.Totals(), channel.Transport.Now());
    } catch (...) {
    }
    poller->EndWritten.store(true, std::memory_order_release);
  }
}

void ComposePollers(std::uint8_t* image, Ticks now) noexcept {
  for (Poller* poller : gPollers) {
    if (poller == nullptr) continue;
    PlcChannel& channel = poller->Channel;
    ComposePlc(image, channel.Settings, channel.Handoff.Latest(), channel.Base, now);
  }
}

Ticks ShortestPollCycleMs() noexcept {
  Ticks shortest = 0;
  bool any = false;
  for (const Poller* poller : gPollers) {
    if (poller == nullptr) continue;
    const Ticks cycle = poller->Channel.Settings.CycleMs;
    shortest = any ? std::min(shortest, cycle) : cycle;
    any = true;
  }
  return shortest;
}

}  // namespace ostrel::bridge
