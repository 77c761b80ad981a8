#pragma once
// blockhost recording: what a user needs to know of a bridge's recording
// before replaying it, and the recording as a --writes trace, so that the
// stand-in PLC library replays it and a recording becomes a golden test of a
// model with no bridge at all. Both read the file forward, in memory bounded
// by the reader's window whatever its size.
#include <functional>
#include <string>
#include <string_view>

#include "recording_reader.h"

namespace blockhost {

// The report of a readable recording (no refusal), named path.
std::string DescribeRecording(const ostrel::bridge::Recording& recording, const std::string& path);

// Rows step,offset,value: every byte an image record changed, before the
// step of its call (a run of one block calls entry 36 once per step, so
// step k sees the image of call k), handed to write a piece at a time, from
// source's start. lastCall names the span in the first line. False when
// write failed.
bool WriteRecordingAsWrites(ostrel::bridge::RecordingSource& source, const std::string& path, std::uint64_t lastCall,
                            const std::function<bool(std::string_view)>& write);

}  // namespace blockhost
