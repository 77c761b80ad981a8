#pragma once
// The log's lines when a run begins: which file the settings came from (or
// that none was found and the defaults are in effect), the bridge's settings,
// every key not taken or not used, the PLCs and areas left out; and each
// PLC's settings when its poller starts. They are the settings in effect:
// every later file of the log begins with them (LogSink::WriteSettings).
#include <string>

#include "log_sink.h"
#include "bridge_settings.h"

namespace ostrel::bridge {

// folder: where the file was looked for; hint: more on why none was found
// (a file of a near name), empty when nothing is to be said.
void LogBridgeStart(LogSink& log, const BridgeSettings& settings, const std::string& folder, const std::string& hint);
void LogPlcStart(LogSink& log, const PlcSettings& plc, PollMode mode);

}  // namespace ostrel::bridge
