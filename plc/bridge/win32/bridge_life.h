#pragma once
// The bridge's life, tied to the host's: the host never tells the bridge
// that a run is over, so the pollers look at two things. The activity clock:
// entries 21 and 36 both feed it, and polling ends after IdleStopMs without
// either (0: never). The calling modules: each entry records the module its
// return address lies in; once none of them is loaded any more (the host freed
// the block), polling ends at once, and the last poll thread's end unloads
// the bridge.
#include <cstdint>

namespace ostrel::bridge {

// Entries 21 and 36, one at a time (the entries serialise): called from returnAddress, now.
// Cheap when the call site is the last one seen (no lookup, no allocation).
void NoteEntry(const void* returnAddress) noexcept;
void SetIdleStopMs(std::uint32_t ms) noexcept;
// Polling starts (again): an earlier end is forgotten.
void RenewLife() noexcept;
// From any poll thread: null while polling goes on, else why it ends. Looks
// at the callers at most every few tens of milliseconds.
const char* LifeEnds() noexcept;
// Whether an end LifeEnds gave is the host's pause (IdleStopMs without an
// entry), which a later entry takes back, rather than the callers gone.
bool EndIsIdle(const char* end) noexcept;

}  // namespace ostrel::bridge
