#pragma once
// OSL_S7AG.ini in the library's own folder, so that a bridge copied beside a
// host finds its settings beside itself. Only the file's bytes are read here;
// ini_text and bridge_settings make the settings of them.
#include <string>

#include "bridge_settings.h"

namespace ostrel::bridge {

struct SettingsFile {
  BridgeSettings Settings;
  std::string Folder;  // where the file was looked for
  std::string Hint;    // why none was found, when something is to be said
  std::string Text;    // the file's text as read (a recording keeps it)
};

// The settings as the file holds them now; the defaults when there is no file.
SettingsFile ReadSettingsFile();
// The same from another folder (ending in a separator), as blockhost check
// looks beside the bridge a module loaded.
SettingsFile ReadSettingsFileIn(const std::string& folder);

// This library's folder, ending in a separator; empty when its path does not fit.
std::string LibraryFolder();

}  // namespace ostrel::bridge
