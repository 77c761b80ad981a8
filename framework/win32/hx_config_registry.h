#pragma once
// HXConfig's start-up and unload: Options from
// HKEY_CURRENT_USER\Software\Tessaly\Halvex 7\General Settings.
#include <string>

#include "hx_config.h"
#include "registry_api.h"

namespace hx {

inline constexpr char kSuiteKeyPath[] = "Software\\Tessaly\\Halvex 7";
inline constexpr char kGeneralSettingsSection[] = "General Settings";

// The system's temporary directory as it reports it into 1000 characters;
// empty when it reports none or one that does not fit.
std::string TempPathDefault();

// Starts options from the defaults and reads every setting over them. False,
// with the message in failure, when a value cannot be read as text; the
// settings after it are not read then. Every key opened is closed either way.
bool LoadOptions(THXOptions& options, RegistryApi& registry, std::string& failure);

// Options from the system's registry. A failure's message goes to the
// debugger and fails the module's start-up; the caller undoes it with
// FinalizeHXConfig.
bool InitializeHXConfig();
// Releases the strings of Options.
void FinalizeHXConfig() noexcept;

}  // namespace hx
