#include "settings_file.h"

#include <windows.h>

#include <string>

namespace ostrel::bridge {

namespace {

// A default no file can hold as a value: tells a missing key from an empty one.
constexpr const char* kMissing = "\x01";

std::string ReadKey(const std::string& file, const char* section, const char* key, bool* present = nullptr) {
  char value[512];
  const DWORD length = GetPrivateProfileStringA(section, key, kMissing, value, sizeof value, file.c_str());
  const std::string text(value, length);
  if (text == kMissing) {
    if (present != nullptr) *present = false;
    return {};
  }
  if (present != nullptr) *present = true;
  return text;
}

// A section with at least one key.
bool SectionExists(const std::string& file, const char* section) {
  char names[64];
  return GetPrivateProfileStringA(section, nullptr, "", names, sizeof names, file.c_str()) > 0;
}

void ReadAreas(const std::string& file, SettingsText& text) {
  for (int k = 0; k < kMaxAreas; ++k) {
    const std::string section = "Area" + std::to_string(k + 1);
    AreaText& area = text.Areas[k];
    area.Present = SectionExists(file, section.c_str());
    if (!area.Present) continue;
    area.Table = ReadKey(file, section.c_str(), "Table");
    area.First = ReadKey(file, section.c_str(), "First");
    area.Count = ReadKey(file, section.c_str(), "Count");
    area.ImageOffset = ReadKey(file, section.c_str(), "ImageOffset");
  }
}

}  // namespace

std::string LibraryFolder() {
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
  return folder;
}

BridgeSettings ReadSettingsFile() {
  const std::string folder = LibraryFolder();
  if (folder.empty()) return BridgeSettings{};
  const std::string file = folder + kSettingsFileName;
  const char* section = kSettingsSection;
  SettingsText text;
  text.Host = ReadKey(file, section, "Host");
  text.Port = ReadKey(file, section, "Port");
  text.UnitId = ReadKey(file, section, "UnitId");
  text.FirstRegister = ReadKey(file, section, "FirstRegister");
  text.RegisterCount = ReadKey(file, section, "RegisterCount");
  text.TimeoutMs = ReadKey(file, section, "TimeoutMs");
  text.ReconnectMs = ReadKey(file, section, "ReconnectMs");
  text.ReconnectMaxMs = ReadKey(file, section, "ReconnectMaxMs");
  text.Mode = ReadKey(file, section, "Mode");
  text.CycleMs = ReadKey(file, section, "CycleMs");
  text.StatusOffset = ReadKey(file, section, "StatusOffset");
  text.LogFile = ReadKey(file, section, "LogFile", &text.HasLogFile);
  ReadAreas(file, text);
  return SettingsFromText(text);
}

}  // namespace ostrel::bridge
