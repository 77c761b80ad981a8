#pragma once
// The cyclic mode's poll threads, one per PLC, each with a channel of its
// own. The host's thread starts and stops them (entries 21 and 36) and takes
// their images. Each thread holds a reference on this library and leaves
// through FreeLibraryAndExitThread, so the library stays loaded while one
// runs and is unloaded by the last one's end when the host has freed it;
// DllMain never waits for them. A thread ends when asked, or by itself when
// the host goes idle or every module that called the bridge is unloaded
// (bridge_life.h). Nothing here waits for a thread: a thread asked to end is
// left its channel, which nobody else touches again, and frees it as it
// leaves; a poller that replaces it waits for it on its own thread.
#include <cstdint>

#include "bridge_settings.h"
#include "tick_time.h"

namespace ostrel::bridge {

// All of these run on the host's thread.

// Polls the PLCs of settings: a PLC whose poller runs with equal settings
// keeps it (and its connection); the others' pollers are stopped and started
// afresh, their PlcSettings taken from settings. newRun: every PLC's counts
// shown from now on. Waits for no thread; wait: for the new pollers' first
// cycles, at most 50 ms (a PLC that answers at once is in the first step).
// True when every PLC's last cycle completed.
bool RunPollers(BridgeSettings& settings, bool newRun, bool wait);
// Starts again the pollers that ended by themselves (the host was idle):
// no wait, no network; cheap when none did.
void RestartEndedPollers() noexcept;
// Asks every poller to stop; returns at once.
void StopPollers() noexcept;
// DllMain at process exit, the system having ended every other thread: each
// poller whose thread was still polling gets the closing line its thread
// would have written ("polling ends (the process exits)" with the run's
// totals). Waits for nothing; at an unload no poller runs (each holds the
// library), so it writes nothing.
void EndPollersAtExit() noexcept;
// Every poller's newest image into image, with the status records as of now.
void ComposePollers(std::uint8_t* image, Ticks now) noexcept;
// The shortest CycleMs of the pollers.
Ticks ShortestPollCycleMs() noexcept;

}  // namespace ostrel::bridge
