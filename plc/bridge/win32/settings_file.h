#pragma once
// OSL_S7AG.ini in the library's own folder, read with the profile API, so
// that a bridge copied beside a host finds its settings beside itself.
#include <string>

#include "bridge_settings.h"

namespace ostrel::bridge {

// The settings as the file holds them now; defaults when there is no file.
BridgeSettings ReadSettingsFile();

// This library's folder, ending in a separator; empty when its path does not fit.
std::string LibraryFolder();

}  // namespace ostrel::bridge
