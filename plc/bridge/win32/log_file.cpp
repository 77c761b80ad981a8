#include "log_file.h"

#include <windows.h>

#include <cstdio>

#include "bridge_settings.h"
#include "log_writer.h"

namespace ostrel::bridge {

namespace {

class Win32LogFiles final : public LogFileSystem {
 public:
  std::string Timestamp() override {
    SYSTEMTIME t;
    GetLocalTime(&t);
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond, t.wMilliseconds);
    return text;
  }

  std::uint64_t SizeOf(const std::string& path) override {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  }

  // Opened, appended to and closed again for every line: no handle is held
  // between events, and a user may delete or move the file at any time.
  bool Append(const std::string& path, const std::string& text) override {
    const HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == text.size();
  }

  bool Replace(const std::string& from, const std::string& to) override {
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
  }

  bool FolderExists(const std::string& path) override {
    if (path.empty()) return true;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }
};

Win32LogFiles gFiles;
LogWriterThread gWriter(TheLog);
BridgeLog gLog(gFiles, gWriter);

}  // namespace

BridgeLog& TheLog() { return gLog; }

void WriteLogBeforeDetach(void (*lastLines)()) noexcept {
  gWriter.Detaching();
  // A thread the system ended inside the queue's lock (process exit) would
  // make every write wait for ever: then nothing is written. Held, the lock
  // is taken again by the last lines' writes (a critical section is
  // recursive on its owner's thread).
  if (!gWriter.TryLock(LogLock::Queue)) return;
  if (lastLines != nullptr) lastLines();
  gLog.WriteAllNow();
  gWriter.Unlock(LogLock::Queue);
}

std::string LogPathOnDisk(const std::string& setting, const std::string& folder, std::string& complaint) {
  return LogPathIn(gFiles, setting, folder, kDefaultLogFileName, complaint);
}

}  // namespace ostrel::bridge
