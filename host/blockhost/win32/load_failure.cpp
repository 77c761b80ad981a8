#include "load_failure.h"

#include <windows.h>

#include <cctype>
#include <string>
#include <vector>

#include "failure.h"
#include "hx_config.h"
#include "pe_image.h"

namespace blockhost {
namespace {

// A library that does not load is looked into as deep as this; a chain longer than that is rare.
constexpr int kMaxDepth = 3;
// The most of a module read to look into it; a block module is far smaller.
constexpr DWORD kMaxModuleBytes = 64u * 1024 * 1024;
constexpr char kSuiteSettingsKey[] = "Software\\Tessaly\\Halvex 7\\General Settings";
constexpr char kSuiteSettingsKeyShown[] = "HKEY_CURRENT_USER\\Software\\Tessaly\\Halvex 7\\General Settings";
// Windows resolves these names itself (API sets): never files of their own.
const char* const kVirtualLibraryPrefixes[] = {"api-ms-", "ext-ms-"};

struct RegistryType {
  DWORD type;
  const char* name;
};
const RegistryType kRegistryTypes[] = {
    {REG_NONE, "REG_NONE"},           {REG_BINARY, "REG_BINARY"},   {REG_DWORD, "REG_DWORD"},
    {REG_DWORD_BIG_ENDIAN, "REG_DWORD_BIG_ENDIAN"}, {REG_LINK, "REG_LINK"}, {REG_MULTI_SZ, "REG_MULTI_SZ"},
    {REG_QWORD, "REG_QWORD"},
};

std::string TypeName(DWORD type) {
  for (const RegistryType& known : kRegistryTypes)
    if (known.type == type) return known.name;
  return "a value of type " + std::to_string(type);
}

std::string Reason(unsigned long error) { return "(" + DescribeWin32Error(error) + ")"; }

bool ReadModuleBytes(const std::string& path, std::string& bytes, DWORD& error) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    return false;
  }
  const DWORD size = GetFileSize(file, nullptr);
  bytes.assign(size == INVALID_FILE_SIZE || size > kMaxModuleBytes ? kMaxModuleBytes : size, '\0');
  DWORD read = 0;
  const BOOL ok = bytes.empty() || ReadFile(file, &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr);
  error = GetLastError();
  CloseHandle(file);
  bytes.resize(read);
  return ok != FALSE;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string ProgramFolder() {
  char path[MAX_PATH + 1] = {};
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  return FolderOf(std::string(path, length));
}

std::string SystemFolder(UINT(WINAPI* query)(LPSTR, UINT)) {
  char path[MAX_PATH + 1] = {};
  const UINT length = query(path, MAX_PATH);
  return length == 0 || length > MAX_PATH ? std::string() : std::string(path, length);
}

std::string CurrentFolder() {
  char path[MAX_PATH + 1] = {};
  const DWORD length = GetCurrentDirectoryA(MAX_PATH, path);
  return length == 0 || length > MAX_PATH ? std::string() : std::string(path, length);
}

bool FileExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The folders LoadLibrary looks in for a library a module imports, in its
// order (the standard search with SafeDllSearchMode), each with its name.
struct SearchFolder {
  std::string description;
  std::string path;
};

std::vector<SearchFolder> SearchFolders() {
  const std::string windows = SystemFolder(GetWindowsDirectoryA);
  return {{"blockhost's folder", ProgramFolder()},
          {"the system folder", SystemFolder(GetSystemDirectoryA)},
          {"the 16-bit system folder", windows.empty() ? std::string() : windows + "\\system"},
          {"the Windows folder", windows},
          {"the current folder", CurrentFolder()}};
}

std::vector<std::string> PathFolders() {
  std::vector<std::string> folders;
  const DWORD size = GetEnvironmentVariableA("PATH", nullptr, 0);
  if (size == 0) return folders;
  std::string path(size, '\0');
  path.resize(GetEnvironmentVariableA("PATH", &path[0], size));
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = path.find(';', start);
    const std::string folder = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!folder.empty()) folders.push_back(folder);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return folders;
}

bool IsVirtualLibrary(const std::string& name) {
  std::string lower;
  for (const char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* prefix : kVirtualLibraryPrefixes)
    if (lower.rfind(prefix, 0) == 0) return true;
  return false;
}

// Where LoadLibrary would take the library from: a module of that name
// already loaded counts as found (returns "" for it); false when no folder has it.
bool FindLibrary(const std::string& name, std::string& found) {
  found.clear();
  if (IsVirtualLibrary(name) || GetModuleHandleA(name.c_str()) != nullptr) return true;
  std::vector<std::string> folders;
  for (const SearchFolder& folder : SearchFolders())
    if (!folder.path.empty()) folders.push_back(folder.path);
  for (const std::string& folder : PathFolders()) folders.push_back(folder);
  for (const std::string& folder : folders) {
    if (!FileExists(folder + "\\" + name)) continue;
    found = folder + "\\" + name;
    return true;
  }
  return false;
}

std::string WhereWindowsLooked() {
  std::string text;
  for (const SearchFolder& folder : SearchFolders())
    if (!folder.path.empty()) text += folder.description + " (" + folder.path + "), ";
  return text + "the folders on PATH";
}

std::string ExplainModule(const std::string& path, unsigned long error, int depth);

std::string ExplainImports(const PeFacts& facts, unsigned long error, int depth) {
  for (const std::string& library : facts.imports) {
    std::string found;
    if (!FindLibrary(library, found))
      return "it needs " + library + ", which is in none of the folders Windows looks in " + Reason(error) + ": " +
             WhereWindowsLooked() + "; put " + library + " beside blockhost.exe";
    if (found.empty() || depth >= kMaxDepth) continue;
    const HMODULE loaded = LoadLibraryA(found.c_str());
    if (loaded != nullptr) {
      FreeLibrary(loaded);
      continue;
    }
    const unsigned long inner = GetLastError();
    return "it needs " + library + ", and " + found + " does not load: " + ExplainModule(found, inner, depth + 1);
  }
  return {};
}

// The setting, in the order the suite's start-up reads them, that holds
// data but is not text (an empty value of any type reads as empty text).
bool FindSettingNotText(std::string& name, DWORD& type) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kSuiteSettingsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  hx::THXOptions options = hx::DefaultOptions(std::string());
  const bool allText = hx::ForEachSetting(options, [&](const char* valueName, auto&) {
    DWORD valueType = REG_NONE, size = 0;
    if (RegQueryValueExA(key, valueName, nullptr, &valueType, nullptr, &size) != ERROR_SUCCESS) return true;
    if (size == 0 || valueType == REG_SZ || valueType == REG_EXPAND_SZ) return true;
    name = valueName;
    type = valueType;
    return false;
  });
  hx::ReleaseOptionStrings(options);
  RegCloseKey(key);
  return !allText;
}

std::string ExplainStartup(unsigned long error) {
  std::string name;
  DWORD type = REG_NONE;
  if (!FindSettingNotText(name, type))
    return "its start-up failed " + Reason(error) + "; every setting under " + kSuiteSettingsKeyShown +
           " is text, so a debugger's output shows the module's own message";
  return "its start-up failed " + Reason(error) + ": the setting \"" + name + "\" under " + kSuiteSettingsKeyShown +
         " is " + TypeName(type) + ", not text; enter it again as a string value (REG_SZ), or delete it";
}

std::string ExplainFile(const std::string& bytes, const PeFacts& facts, unsigned long error) {
  if (!facts.isPe) {
    if (!LooksLikeText(bytes)) return "it is not a Windows module " + Reason(error);
    return "it is a text file, not a DLL " + Reason(error) +
           "; is it a model or an ini? The module comes first: blockhost COMMAND MODULE MODEL";
  }
  if (facts.machine != kMachineI386 || facts.isPe32Plus)
    return "it is built for " + MachineName(facts.machine) + (facts.isPe32Plus ? " (64-bit)" : "") +
           ", not for x86 " + Reason(error) + "; blockhost and the host are 32-bit programs and load only 32-bit DLLs";
  if (!facts.isDll) return "it is a program, not a DLL " + Reason(error);
  return {};
}

std::string ExplainModule(const std::string& path, unsigned long error, int depth) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return "there is no such file " + Reason(GetLastError());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return "it is a folder, not a DLL";
  std::string bytes;
  DWORD readError = 0;
  if (!ReadModuleBytes(path, bytes, readError)) return "it cannot be read " + Reason(readError);
  const PeFacts facts = ReadPeFacts(bytes);
  std::string cause = ExplainFile(bytes, facts, error);
  if (cause.empty() && error == ERROR_DLL_INIT_FAILED) cause = ExplainStartup(error);
  if (cause.empty()) cause = ExplainImports(facts, error, depth);
  return cause.empty() ? Reason(error) : cause;
}

}  // namespace

std::string ExplainLoadFailure(const std::string& path, unsigned long error) {
  const std::string cause = ExplainModule(path, error, 0);
  return cause.front() == '(' ? " " + cause : ": " + cause;
}

}  // namespace blockhost
