#pragma once
// The bridge's log on the Win32 file API, and the one log of the library:
// any thread may write to it; its writer thread (log_writer.h) writes the file.
#include <string>

#include "bridge_log.h"
#include "bridge_settings.h"

namespace ostrel::bridge {

BridgeLog& TheLog();

// Where the log goes for the setting LogFile on this file system: LogPathIn
// with the default file name (beside the library in folder when the setting
// is refused or names a folder that does not exist, the reason in complaint).
std::string LogPathOnDisk(const std::string& setting, const std::string& folder, std::string& complaint);

// The library goes (DLL_PROCESS_DETACH, at unload or process exit): what is
// queued or pending is written on this thread, without waiting for any.
void WriteLogBeforeDetach() noexcept;

// Opens the log the settings name (beside the library unless the name is an
// absolute path; there also when the name is refused or its folder does not
// exist, with a line that says why) and writes the run's start with the settings in effect and
// the areas left out.
void BeginLoggedRun(const BridgeSettings& settings);

}  // namespace ostrel::bridge
