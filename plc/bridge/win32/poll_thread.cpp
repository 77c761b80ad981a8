#include "poll_thread.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "bridge_life.h"
#include "engine_log.h"
#include "image_compose.h"
#include "link_events.h"
#include "plc_channel.h"
#include "poll_loop.h"
#include "run_log.h"

namespace ostrel::bridge {

namespace {

// How long a stop waits for a thread: every wait of a poller ends at once on
// its stop event, so only a resolver stuck in a name lookup could take longer.
constexpr DWORD kStopWaitMs = 1000;
constexpr const char* kSettingsChanged = "the settings changed";
constexpr const char* kStopAsked = "the bridge stopped it";

bool LifeOver() { return LifeEnds() != nullptr; }

enum class ThreadState : int { Idle, Running, Finished, Orphaned };

// A PLC's poll thread and its channel.
struct Poller final : PollLife {
  Poller(PlcSettings&& settings, HANDLE stop, HANDLE firstCycle)
      : Stop(stop), FirstCycleEvent(firstCycle), Channel(std::move(settings), PollMode::Cyclic, stop, LifeOver) {}
  ~Poller() override {
    if (Thread != nullptr) CloseHandle(Thread);
    CloseHandle(Stop);
    CloseHandle(FirstCycleEvent);
  }
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  const char* EndReason() override {
    if (const char* end = LifeEnds()) return end;
    return Channel.Transport.StopWanted() ? StopWhy.load(std::memory_order_acquire) : nullptr;
  }
  void FirstCycle(bool complete) override {
    FirstComplete.store(complete, std::memory_order_release);
    SetEvent(FirstCycleEvent);
  }

  HANDLE Stop;
  HANDLE FirstCycleEvent;
  PlcChannel Channel;
  HANDLE Thread = nullptr;
  std::atomic<ThreadState> State{ThreadState::Idle};
  std::atomic<bool> FirstComplete{false};
  std::atomic<const char*> StopWhy{kStopAsked};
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

DWORD WINAPI PollMain(void* argument) {
  Poller* poller = static_cast<Poller*>(argument);
  HMODULE self = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&PollMain), &self);
  try {
    PlcChannel& channel = poller->Channel;
    LogPlcStart(EngineLog(), channel.Settings, PollMode::Cyclic);
    LinkEvents events(EngineLog(), channel.Settings);
    RunPollLoop(channel.Poller, channel.Transport, events, *poller);
  } catch (...) {
  }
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
  poller.FirstComplete.store(false, std::memory_order_relaxed);
  poller.StopWhy.store(kStopAsked, std::memory_order_relaxed);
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

// Stops the poller's thread; false when it did not end in time, and the
// poller is then the thread's (the caller forgets it).
bool StopThread(Poller& poller, const char* why) noexcept {
  if (poller.State.load(std::memory_order_acquire) == ThreadState::Idle) return true;
  poller.StopWhy.store(why, std::memory_order_release);
  SetEvent(poller.Stop);
  if (WaitForSingleObject(poller.Thread, kStopWaitMs) == WAIT_OBJECT_0) {
    CloseHandle(poller.Thread);
    poller.Thread = nullptr;
    poller.State.store(ThreadState::Idle, std::memory_order_release);
    return true;
  }
  ThreadState expected = ThreadState::Running;
  if (poller.State.compare_exchange_strong(expected, ThreadState::Orphaned, std::memory_order_acq_rel)) return false;
  // It finished just now after all.
  Reap(poller);
  return true;
}

void DropPoller(Poller*& poller, const char* why) noexcept {
  if (poller == nullptr) return;
  if (StopThread(*poller, why)) delete poller;
  else EngineLog().Write(poller->Channel.Settings.Name() + ": the poller did not stop within 1 s: left to end by itself");
  poller = nullptr;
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
  std::vector<HANDLE> firstCycles;
  std::uint32_t longestTimeoutMs = 0;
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
      DropPoller(poller, kSettingsChanged);
      if (plc == nullptr) continue;
      poller = MakePoller(std::move(*plc));
      if (poller == nullptr) continue;
    }
    if (StartThread(*poller, true)) {
      firstCycles.push_back(poller->FirstCycleEvent);
      longestTimeoutMs = std::max(longestTimeoutMs, poller->Channel.Settings.TimeoutMs);
    }
  }
  if (wait && !firstCycles.empty())
    WaitForMultipleObjects(static_cast<DWORD>(firstCycles.size()), firstCycles.data(), TRUE, longestTimeoutMs);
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

bool StopPollers() noexcept {
  bool all = true;
  for (Poller*& poller : gPollers) {
    if (poller == nullptr) continue;
    if (!StopThread(*poller, kStopAsked)) {
      EngineLog().Write(poller->Channel.Settings.Name() + ": the poller did not stop within 1 s: left to end by itself");
      poller = nullptr;
      all = false;
    }
  }
  return all;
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
