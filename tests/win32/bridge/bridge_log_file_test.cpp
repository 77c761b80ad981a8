// The bridge's log on the real file system, through the real DLL, where the
// Win32 layer matters: the old log held open by another program (the move
// to NAME.old fails: said once, the cap kept, writing resumed once the move
// works), LogFile in a folder that does not exist (the default file, with
// the reason), and a repeat count still pending when the process exits
// (written at DLL_PROCESS_DETACH, without waiting for any thread).
#include <windows.h>
#include <winsock2.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "bridge_fixture.h"

using namespace bridge_test;

namespace {

constexpr std::uint64_t kCapBytes = 1u << 20;
// "YYYY-MM-DD hh:mm:ss.mmm"
constexpr std::size_t kStampBytes = 23;
// The log's writer thread writes a moment after the event.
constexpr DWORD kWrittenWithinMs = 3000;
constexpr int kChildExitCode = 41;
constexpr const char* kChildVariable = "OSTREL_BRIDGE_LOG_CHILD";

using BeginRunFn = std::uint16_t(__stdcall*)();
using MemoryImageFn = const std::uint8_t*(__stdcall*)();

// The bridge loaded by itself, as the block would load it.
class LoadedBridge {
 public:
  LoadedBridge() : module_(LoadLibraryA("OSL_S7AG.DLL")) {}
  ~LoadedBridge() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  LoadedBridge(const LoadedBridge&) = delete;
  LoadedBridge& operator=(const LoadedBridge&) = delete;
  std::uint16_t BeginRun() const { return Entry<BeginRunFn>(21)(); }
  const std::uint8_t* MemoryImage() const { return Entry<MemoryImageFn>(36)(); }
  bool Loaded() const { return module_ != nullptr; }

 private:
  template <class Function>
  Function Entry(int ordinal) const {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module_, MAKEINTRESOURCEA(ordinal))));
  }
  HMODULE module_;
};

// A loopback port nobody listens on: bound and released again.
int UnusedPort() {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  const SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  int size = sizeof address;
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
  closesocket(probe);
  WSACleanup();
  return ntohs(address.sin_port);
}

// Read as a viewer that lets the log move on should: shared for deletion
// (a file open without that share cannot be renamed, and the log's move
// would fail while the test looks at it).
std::string FileText(const std::string& path) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string text(GetFileSize(file, nullptr), '\0');
  DWORD read = 0;
  if (!text.empty() && !ReadFile(file, &text[0], static_cast<DWORD>(text.size()), &read, nullptr)) read = 0;
  CloseHandle(file);
  text.resize(read);
  return text;
}

// Waits until the file holds text; true when it came.
bool WrittenSoon(const std::string& path, const std::string& text) {
  const DWORD start = GetTickCount();
  while (FileText(path).find(text) == std::string::npos) {
    if (GetTickCount() - start > kWrittenWithinMs) return false;
    Sleep(10);
  }
  return true;
}

// The end of a long text, for a failure's message.
std::string Tail(const std::string& text) {
  constexpr std::size_t kShown = 600;
  return text.size() <= kShown ? text : "..." + text.substr(text.size() - kShown);
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

BridgeSettings StepAgainst(int port, const char* logFile) {
  BridgeSettings s;
  s.Port = port;
  s.Count = 4;
  s.LogFile = logFile;
  return s;
}

// A log just short of its cap: a run's first lines no longer fit.
void WriteNearlyFullLog(const std::string& path, std::uint64_t room) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string line = std::string(98, '.') + "\r\n";
  std::uint64_t size = 0;
  for (; size + line.size() <= kCapBytes - room; size += line.size()) out << line;
  out << std::string(kCapBytes - room - size, '.');
}

TEST(BridgeLogFile, AnOldLogHeldOpenPausesTheLogWithinItsCapUntilItCanMove) {
  const std::string log = ostrel_test::BesideTestProgram("held-test.log");
  const std::string old = log + ".old";
  DeleteFileA(old.c_str());
  // Room for the notice: the run's lines soon no longer fit (how many do
  // depends on the length of the folder's name in the first of them).
  const std::string notice = "the log is full and cannot become held-test.log.old";
  const std::string noticeLine = std::string(kStampBytes, '0') + " " + notice +
                                 " (is that file open in another program?): nothing more is written until it can\r\n";
  WriteNearlyFullLog(log, noticeLine.size());
  {
    std::ofstream(old, std::ios::binary) << "an older log\r\n";
  }
  // Another program reads the old log and shares it for reading and writing
  // only: it cannot be replaced while open.
  const HANDLE held = CreateFileA(old.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  WriteSettings(StepAgainst(UnusedPort(), "held-test.log"));
  LoadedBridge bridge;
  ASSERT_TRUE(bridge.Loaded());
  // The run's first lines are written while they fit; the first that does
  // not fit finds the move failing and the notice said, if there is room.
  bridge.BeginRun();
  Sleep(600);  // the writer's lines, and its end
  const std::string full = FileText(log);
  EXPECT_LE(full.size(), kCapBytes);
  EXPECT_LE(Occurrences(full, notice), 1u) << "said once at most";
  // Paused: while the move fails, further runs write nothing at all.
  for (int run = 0; run < 9; ++run) {
    bridge.MemoryImage();  // a step between: the next entry 21 begins a new run
    bridge.BeginRun();
  }
  Sleep(600);
  EXPECT_TRUE(FileText(log) == full) << "written while the move fails:\n" << Tail(FileText(log));
  EXPECT_EQ(FileText(old), "an older log\r\n");

  CloseHandle(held);
  bridge.MemoryImage();
  bridge.BeginRun();
  EXPECT_TRUE(WrittenSoon(log, "run start"));
  EXPECT_TRUE(FileText(old) == full) << "the full log moved once the old one was free";
  const std::string fresh = FileText(log);
  EXPECT_NE(fresh.find("lines were not written while the full log could not become held-test.log.old"),
            std::string::npos)
      << Tail(fresh);
  DeleteFileA(log.c_str());
  DeleteFileA(old.c_str());
}

TEST(BridgeLogFile, ALogFileInAMissingFolderFallsBackToTheDefaultWithTheReason) {
  const std::string fallback = ostrel_test::BesideTestProgram("OSL_S7AG.log");
  DeleteFileA(fallback.c_str());
  WriteSettings(StepAgainst(UnusedPort(), "no-such-folder\\bridge.log"));
  {
    LoadedBridge bridge;
    bridge.BeginRun();
    EXPECT_TRUE(WrittenSoon(fallback, "LogFile \"no-such-folder\\bridge.log\" is in a folder that does not exist: "
                                      "logging here instead"))
        << FileText(fallback);
    EXPECT_TRUE(WrittenSoon(fallback, "run start"));
  }
  EXPECT_EQ(GetFileAttributesA(ostrel_test::BesideTestProgram("no-such-folder").c_str()), INVALID_FILE_ATTRIBUTES);
}

// The child: a run against a port nobody listens on, so that every attempt
// to connect repeats the line before; it exits with the count pending.
TEST(BridgeLogFile, ChildExitsWithARepeatPending) {
  const char* port = std::getenv(kChildVariable);
  if (port == nullptr) GTEST_SKIP() << "runs only as the child of ARepeatCountPendingAtExitIsWritten";
  WriteSettings(StepAgainst(std::atoi(port), "exit-test.log"));
  LoadedBridge bridge;
  bridge.BeginRun();
  // Attempts after the backoff's 150, 300 and 600 ms.
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < 1500) {
    bridge.MemoryImage();
    Sleep(20);
  }
  std::fflush(stdout);
  ExitProcess(kChildExitCode);
}

TEST(BridgeLogFile, ARepeatCountPendingAtExitIsWritten) {
  const std::string log = ostrel_test::BesideTestProgram("exit-test.log");
  DeleteFileA(log.c_str());
  char program[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(nullptr, program, sizeof program), 0u);
  ASSERT_TRUE(SetEnvironmentVariableA(kChildVariable, std::to_string(UnusedPort()).c_str()));
  std::string commandLine = std::string("\"") + program + "\" --gtest_filter=BridgeLogFile.ChildExitsWithARepeatPending";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  const BOOL started =
      CreateProcessA(program, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child);
  SetEnvironmentVariableA(kChildVariable, nullptr);
  ASSERT_TRUE(started);
  const DWORD waited = WaitForSingleObject(child.hProcess, 60000);
  DWORD code = 0;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  ASSERT_EQ(waited, WAIT_OBJECT_0) << "the child did not exit";
  EXPECT_EQ(code, static_cast<DWORD>(kChildExitCode));
  const std::string text = FileText(log);
  EXPECT_EQ(Occurrences(text, ": cannot connect: "), 1u) << text;
  EXPECT_NE(text.find(": (the line \"cannot connect: refused or closed by the server\" came "), std::string::npos)
      << "the count pending at exit:\n" << text;
  DeleteFileA(log.c_str());
}

}  // namespace
