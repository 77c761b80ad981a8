#pragma once
// The bridge's log on the Win32 file API, and the one log of the library.
// In cyclic mode only the poll thread writes it; in step mode the host's.
#include <string>

#include "bridge_log.h"
#include "bridge_settings.h"

namespace ostrel::bridge {

BridgeLog& TheLog();

// Opens the log the settings name (beside the library unless the name is an
// absolute path) and writes the run's start with the settings in effect and
// the areas left out.
void BeginLoggedRun(const BridgeSettings& settings);

}  // namespace ostrel::bridge
