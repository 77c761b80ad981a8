/*
 * Fills the global Options from the registry at start-up and releases its strings at unload.
 * LoadOptions lays down the defaults first, then reads the settings over them through one
 * SettingsKey and ends at the first that cannot be read as text. InitializeHXConfig turns that
 * outcome into its own result and a debugger message.
 */
#include "hx_config_registry.h"

#include <windows.h>

#include "settings_key.h"

namespace hx {

namespace {
constexpr DWORD kTempPathBufferSize = 1000;
}

std::string TempPathDefault() {
  char buffer[kTempPathBufferSize];
  const DWORD length = GetTempPathA(kTempPathBufferSize, buffer);
  // A length of the buffer or more is the size it would have needed.
  if (length == 0 || length >= kTempPathBufferSize) return {};
  return std::string(buffer, length);
}

bool LoadOptions(THXOptions& options, RegistryApi& registry, std::string& failure) {
  options = DefaultOptions(TempPathDefault());
  SettingsKey key(registry, HKEY_CURRENT_USER, kSuiteKeyPath);
  return ForEachSetting(options, [&](const char* valueName, auto& field) {
    RegistryText value = key.ReadText(kGeneralSettingsSection, valueName);
    switch (value.status) {
      case RegistryText::Status::Missing:
        // Keeps the default already in the field and goes on to the next setting.
        return true;
      case RegistryText::Status::Text:
        AssignSettingText(field, value.text);
        return true;
      case RegistryText::Status::InvalidType:
        failure = MessageFor(kInvalidTypeMessage, valueName);
        return false;
      case RegistryText::Status::FetchFailed:
        failure = MessageFor(kFetchFailedMessage, valueName);
        return false;
    }
    // Reached only by a status outside the four cases.
    return false;
  });
}

bool InitializeHXConfig() {
  std::string failure;
  if (LoadOptions(Options, SystemRegistry(), failure)) return true;
  OutputDebugStringA(failure.c_str());
  return false;
}

void FinalizeHXConfig() noexcept { ReleaseOptionStrings(Options); }

}  // namespace hx
