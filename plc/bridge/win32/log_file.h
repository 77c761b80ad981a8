#pragma once
// The bridge's log on the Win32 file API, and the one log of the library:
// the host's thread and every PLC's poll thread write to it; its writer
// thread (log_writer.h) writes the file.
#include <string>

#include "bridge_log.h"

namespace ostrel::bridge {

BridgeLog& TheLog();

// Where the log goes for the setting LogFile on this file system: LogPathIn
// with the default file name (beside the library in folder when the setting
// is refused or names a folder that does not exist, the reason in complaint).
std::string LogPathOnDisk(const std::string& setting, const std::string& folder, std::string& complaint);

// The library goes (DLL_PROCESS_DETACH, at unload or process exit):
// lastLines (may be null) writes the lines of the threads the system ended,
// then what is queued or pending is written on this thread, without waiting
// for any lock (when one is held, nothing is written).
void WriteLogBeforeDetach(void (*lastLines)()) noexcept;

}  // namespace ostrel::bridge
