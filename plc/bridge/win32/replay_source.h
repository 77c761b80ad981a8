#pragma once
// Mode=Replay: entry 36 hands out the images of a recording instead of a
// PLC's, by the call's number in the run (ReplayClock=Calls) or by the time
// since the run's first entry 36 (ReplayClock=Time). No connection is opened.
// All of it runs on the host's thread.
#include <cstdint>
#include <string>

#include "recording_format.h"
#include "log_sink.h"

namespace ostrel::bridge {

// Entry 21 of a new run: reads path afresh and starts at its first image.
// False, with a line in log naming the reason, when the file is refused;
// entry 36 then hands out an empty image.
bool BeginReplay(const std::string& path, ReplayClock clock, LogSink& log) noexcept;
// A run is being replayed (BeginReplay succeeded).
bool Replaying() noexcept;

// Entry 36: the image for this call. Says in log, once, that the recording
// has ended, and each gap of dropped images as it is passed.
const std::uint8_t* ReplayImage(LogSink& log) noexcept;

}  // namespace ostrel::bridge
