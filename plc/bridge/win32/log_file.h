#pragma once
// The bridge's log on the Win32 file API, and the one log of the library.
// The host's thread and every PLC's poll thread write it.
#include <string>

#include "bridge_log.h"

namespace ostrel::bridge {

BridgeLog& TheLog();

}  // namespace ostrel::bridge
