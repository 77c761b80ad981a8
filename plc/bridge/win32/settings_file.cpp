#include "settings_file.h"

#include <windows.h>

#include <string>

namespace ostrel::bridge {

namespace {

// Far beyond any settings file; a bigger one is read this far.
constexpr DWORD kMostBytes = 1u << 20;
// Names a user's editor may have saved the file under instead.
constexpr const char* kNearNames[] = {".txt", ".ini"};

bool ReadFileBytes(const std::string& path, std::string& text) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const DWORD size = GetFileSize(file, nullptr);
  text.assign(size == INVALID_FILE_SIZE ? 0 : std::min(size, kMostBytes), '\0');
  DWORD read = 0;
  const BOOL ok = text.empty() || ReadFile(file, &text[0], static_cast<DWORD>(text.size()), &read, nullptr);
  CloseHandle(file);
  text.resize(read);
  return ok != FALSE;
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string HintFor(const std::string& file) {
  for (const char* suffix : kNearNames) {
    if (Exists(file + suffix)) return "there is " + file + suffix + ": rename it to " + kSettingsFileName;
  }
  return {};
}

}  // namespace

std::string LibraryFolder() {
  HMODULE self = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&LibraryFolder), &self))
    return {};
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(self, path, sizeof path);
  if (length == 0 || length >= sizeof path) return {};
  std::string folder(path, length);
  const std::size_t slash = folder.find_last_of("\\/");
  folder.erase(slash == std::string::npos ? 0 : slash + 1);
  return folder;
}

SettingsFile ReadSettingsFile() { return ReadSettingsFileIn(LibraryFolder()); }

SettingsFile ReadSettingsFileIn(const std::string& folder) {
  SettingsFile result;
  result.Folder = folder;
  const std::string file = result.Folder + kSettingsFileName;
  std::string text;
  if (!result.Folder.empty() && ReadFileBytes(file, text)) {
    result.Settings = ReadBridgeSettings(IniText(text), file);
    result.Text = std::move(text);
    return result;
  }
  result.Hint = HintFor(file);
  result.Settings = ReadBridgeSettings(IniText(), "");
  return result;
}

}  // namespace ostrel::bridge
