#include "settings_file.h"

#include <windows.h>

#include <string>

namespace ostrel::modbus {

namespace {

// Full path of the settings file beside this library; empty when the
// library's path does not fit.
std::string SettingsPath() {
  HMODULE self = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&ReadSettingsFile), &self))
    return {};
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(self, path, sizeof path);
  if (length == 0 || length >= sizeof path) return {};
  std::string folder(path, length);
  const std::size_t slash = folder.find_last_of("\\/");
  folder.erase(slash == std::string::npos ? 0 : slash + 1);
  return folder + kSettingsFileName;
}

std::string ReadKey(const std::string& file, const char* key) {
  char value[256];
  const DWORD length = GetPrivateProfileStringA(kSettingsSection, key, "", value, sizeof value, file.c_str());
  return std::string(value, length);
}

}  // namespace

BridgeSettings ReadSettingsFile() {
  const std::string file = SettingsPath();
  if (file.empty()) return BridgeSettings{};
  SettingsText text;
  text.Host = ReadKey(file, "Host");
  text.Port = ReadKey(file, "Port");
  text.UnitId = ReadKey(file, "UnitId");
  text.FirstRegister = ReadKey(file, "FirstRegister");
  text.RegisterCount = ReadKey(file, "RegisterCount");
  text.TimeoutMs = ReadKey(file, "TimeoutMs");
  text.ReconnectMs = ReadKey(file, "ReconnectMs");
  text.ReconnectMaxMs = ReadKey(file, "ReconnectMaxMs");
  return SettingsFromText(text);
}

}  // namespace ostrel::modbus
