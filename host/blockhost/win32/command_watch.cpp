// watch: the bridge's PLCs live. blockhost loads the bridge (OSL_S7AG.DLL
// beside the ini) as the block's module would, calls entry 21 once as a
// block's CanSimulateDLL does, and then entry 36 a few times a second as a
// host's steps do, and shows what the status records and the areas in the
// image say. No model and no block are needed.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "failure.h"
#include "input_file.h"
#include "run_interrupt.h"
#include "watch_console.h"
#include "watch_view.h"

namespace blockhost {
namespace {

constexpr char kIniName[] = "OSL_S7AG.ini";
constexpr char kBridgeName[] = "OSL_S7AG.DLL";
constexpr WORD kBeginRunOrdinal = 21;
constexpr WORD kMemoryImageOrdinal = 36;
// The live view's refresh; plain text (not a console) is written less often.
constexpr DWORD kRefreshMs = 250;
constexpr DWORD kPlainEveryMs = 1000;
// --once: how long the PLCs get to answer beyond their longest TimeoutMs
// (twice: a first connect that fails, and the next), and how long it then
// samples so that the cycles per second are known.
constexpr DWORD kOnceSlackMs = 500;
constexpr DWORD kOnceRateMs = 1100;
constexpr DWORD kOnceSampleMs = 100;
// The stand-in PLC library has calls by name that the bridge has not.
constexpr const char* kStandinCall = "StandinWriteImage";

using BeginRunEntry = std::uint16_t(__stdcall*)();
using MemoryImageEntry = const std::uint8_t*(__stdcall*)();

struct WatchFiles {
  std::string ini;
  std::string bridge;
};

std::string FullPath(const std::string& path) {
  char full[MAX_PATH];
  const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  return length == 0 || length >= sizeof full ? path : std::string(full, length);
}

bool IsFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The ini and the bridge beside it: the bridge reads only the OSL_S7AG.ini
// in its own folder, so that is the one file watch can show.
WatchFiles FindWatchFiles(const std::string& given) {
  std::string ini = given.empty() ? std::string(kIniName) : given;
  if (IsFolder(ini)) ini += std::string(ini.back() == '\\' || ini.back() == '/' ? "" : "\\") + kIniName;
  ini = FullPath(ini);
  const std::size_t slash = ini.find_last_of("\\/");
  const std::string folder = slash == std::string::npos ? std::string() : ini.substr(0, slash + 1);
  const std::string name = ini.substr(folder.size());
  if (lstrcmpiA(name.c_str(), kIniName) != 0)
    throw Failure(ExitCode::kBadArguments, "the bridge reads only the " + std::string(kIniName) +
                                               " in its own folder, so watch shows that one, not " + name);
  return {ini, folder + kBridgeName};
}

class Bridge {
 public:
  explicit Bridge(const std::string& path) : path_(path) {
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES)
      throw Failure(ExitCode::kModuleNotLoaded,
                    "no " + path + ": watch loads the bridge from the folder of its " + kIniName);
    library_ = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library_ == nullptr)
      throw Failure(ExitCode::kModuleNotLoaded, "cannot load " + path + " (" + DescribeWin32Error(GetLastError()) + ")");
    if (GetProcAddress(library_, kStandinCall) != nullptr)
      Refuse(path + " is the stand-in PLC library, not the bridge");
    beginRun_ = reinterpret_cast<BeginRunEntry>(
        reinterpret_cast<void*>(GetProcAddress(library_, MAKEINTRESOURCEA(kBeginRunOrdinal))));
    memoryImage_ = reinterpret_cast<MemoryImageEntry>(
        reinterpret_cast<void*>(GetProcAddress(library_, MAKEINTRESOURCEA(kMemoryImageOrdinal))));
    if (beginRun_ == nullptr || memoryImage_ == nullptr) Refuse(path + " lacks entry 21 or 36: it is no PLC library");
  }
  // Lets go of blockhost's reference. A cyclic bridge stays while its poll
  // threads hold it (blockhost, their caller, is still loaded) and goes
  // with the process, its last log lines written then.
  ~Bridge() { FreeLibrary(library_); }
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  const std::string& Path() const { return path_; }
  void BeginRun() const { beginRun_(); }
  const std::uint8_t* Image() const { return memoryImage_(); }

 private:
  // A library loaded that is not the bridge: let go of it before saying so.
  [[noreturn]] void Refuse(const std::string& why) {
    FreeLibrary(library_);
    throw Failure(ExitCode::kMissingEntryPoints, why);
  }

  std::string path_;
  HMODULE library_ = nullptr;
  BeginRunEntry beginRun_ = nullptr;
  MemoryImageEntry memoryImage_ = nullptr;
};

double NowMs() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

std::string LocalTime() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                t.wSecond);
  return text;
}

std::vector<std::string> Screen(const WatchView& view, const Bridge& bridge, const char* footer) {
  const WatchLayout& layout = view.Layout();
  std::vector<std::string> lines{
      "blockhost watch " + LocalTime() + "  bridge " + bridge.Path(),
      "settings " + layout.iniPath + "  Mode=" + layout.mode + ", " + std::to_string(layout.plcs.size()) +
          (layout.plcs.size() == 1 ? " PLC" : " PLCs"),
      std::string()};
  for (std::string& line : view.Lines()) lines.push_back(std::move(line));
  if (footer != nullptr) {
    lines.emplace_back();
    lines.emplace_back(footer);
  }
  return lines;
}

void WritePlain(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

void Sample(WatchView& view, const Bridge& bridge) { view.Sample(bridge.Image(), NowMs()); }

// One snapshot once every PLC has answered (or had time to), and the cycles
// per second measured over a second.
ExitCode Once(WatchView& view, const Bridge& bridge) {
  const double start = NowMs();
  const double dataBy = start + 2.0 * view.Layout().longestTimeoutMs + kOnceSlackMs;
  Sample(view, bridge);
  while (!view.AllHaveData() && NowMs() < dataBy) {
    Sleep(kOnceSampleMs);
    Sample(view, bridge);
  }
  const double rateBy = NowMs() + kOnceRateMs;
  while (NowMs() < rateBy) {
    Sleep(kOnceSampleMs);
    Sample(view, bridge);
  }
  WritePlain(Screen(view, bridge, nullptr));
  return ExitCode::kSuccess;
}

ExitCode Live(WatchView& view, const Bridge& bridge) {
  const RunInterrupt interrupt;
  WatchConsole console;
  const DWORD every = console.IsConsole() ? kRefreshMs : kPlainEveryMs;
  for (;;) {
    Sample(view, bridge);
    if (console.IsConsole()) {
      console.Draw(Screen(view, bridge, "q or Ctrl+C leaves"));
    } else {
      WritePlain(Screen(view, bridge, nullptr));
      std::fprintf(stdout, "\n");
    }
    if (console.WaitForLeave(every, interrupt.Event()) || interrupt.Requested()) break;
  }
  return ExitCode::kSuccess;
}

}  // namespace

ExitCode WatchCommand(const Arguments& arguments) {
  const WatchFiles files = FindWatchFiles(arguments.watchIni);
  std::string text;
  if (!ReadWholeFile(files.ini, text))
    throw Failure(ExitCode::kUnreadableFile, "cannot read " + files.ini + " (" + DescribeWin32Error(GetLastError()) +
                                                 "): watch shows the PLCs the bridge's settings name");
  WatchView view(WatchLayoutOf(text, files.ini));
  const Bridge bridge(files.bridge);
  bridge.BeginRun();
  return arguments.once ? Once(view, bridge) : Live(view, bridge);
}

}  // namespace blockhost
