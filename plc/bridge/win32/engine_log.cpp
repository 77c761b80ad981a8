#include "engine_log.h"

#include <windows.h>

#include "log_file.h"

namespace ostrel::bridge {

namespace {

// Several poll threads and the host's write lines; one at a time reaches the log.
class LockedLog final : public LogSink {
 public:
  LockedLog() noexcept { InitializeCriticalSection(&lock_); }
  ~LockedLog() override { DeleteCriticalSection(&lock_); }
  LockedLog(const LockedLog&) = delete;
  LockedLog& operator=(const LockedLog&) = delete;

  void Write(const std::string& line) override {
    EnterCriticalSection(&lock_);
    try {
      TheLog().Write(line);
    } catch (...) {
    }
    LeaveCriticalSection(&lock_);
  }
  void Open(const std::string& path) {
    EnterCriticalSection(&lock_);
    try {
      TheLog().Open(path);
    } catch (...) {
    }
    LeaveCriticalSection(&lock_);
  }
  void Flush() override {
    EnterCriticalSection(&lock_);
    try {
      TheLog().Flush();
    } catch (...) {
    }
    LeaveCriticalSection(&lock_);
  }

 private:
  CRITICAL_SECTION lock_;
};

LockedLog gEngineLog;

}  // namespace

LogSink& EngineLog() { return gEngineLog; }

void OpenEngineLog(const std::string& path) { gEngineLog.Open(path); }

}  // namespace ostrel::bridge
