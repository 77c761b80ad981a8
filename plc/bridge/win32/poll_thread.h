#pragma once
// The cyclic mode's poll thread. At most one runs; the host's thread starts
// and stops it (entries 21 and 36) and takes its images from the handoff.
// The thread holds a reference on this library and leaves through
// FreeLibraryAndExitThread, so the library stays loaded while it runs and is
// unloaded by the thread's end when the host has freed it; DllMain never
// waits for it. It ends by itself when entry 36 has not been called for
// kIdleEndMs, since a run has no end call into this library.
#include <cstdint>

#include "bridge_settings.h"
#include "image_handoff.h"

namespace ostrel::bridge {

constexpr std::uint32_t kIdleEndMs = 2000;

// The host's side; none of these may be called by the poll thread.
bool PollThreadRunning() noexcept;
// The settings the thread runs (or last ran) with.
const BridgeSettings& PollSettings() noexcept;
// Starts the thread with settings (stopping a running one first). freshRun:
// empty images and counts, as when a run begins. False when no thread runs.
bool StartPollThread(const BridgeSettings& settings, bool freshRun) noexcept;
// Asks the thread to end and waits for it (at most its timeout and cycle and
// a margin); false when it did not end in that time.
bool StopPollThread() noexcept;
// Waits at most ms for the thread's first cycle; true when it completed.
bool WaitForFirstCycle(std::uint32_t ms) noexcept;

// Entry 36's part, on the fast path: entry 36 was called now.
void NotePollEntry() noexcept;
// The newest image; the caller's until its next call.
ImageSlot& LatestImage() noexcept;
// The poll clock's milliseconds, which the images' data ticks are on.
Ticks PollNow() noexcept;

}  // namespace ostrel::bridge
