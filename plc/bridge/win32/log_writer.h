#pragma once
// The log's locks and its writer: a thread that writes what the log's
// writers queued, so that no poller ever waits for a file. It starts with the
// first event, writes while events come and ends kWriterLingerMs after the
// last. It holds a reference on the library while it runs and leaves through
// FreeLibraryAndExitThread, so it never outlives the library, and nothing
// ever waits for it: at unload and at process exit, DllMain writes what is
// left itself (BridgeLog::WriteAllNow).
#include <windows.h>

#include "bridge_log.h"

namespace ostrel::bridge {

class LogWriterThread final : public LogSync {
 public:
  // log: the one log this thread writes.
  explicit LogWriterThread(BridgeLog& (*log)()) noexcept;
  ~LogWriterThread() override;
  LogWriterThread(const LogWriterThread&) = delete;
  LogWriterThread& operator=(const LogWriterThread&) = delete;

  void Lock(LogLock lock) noexcept override;
  bool TryLock(LogLock lock) noexcept override;
  void Unlock(LogLock lock) noexcept override;
  void Wake() noexcept override;
  // DllMain: the library goes. No writer is started from here on (DllMain
  // writes what is queued itself; a thread started now would hold a
  // library being unloaded, or never run at process exit).
  void Detaching() noexcept;

 private:
  static DWORD WINAPI Main(void* self);
  bool Start() noexcept;
  // Writes until no event came for kWriterLingerMs.
  void Serve() noexcept;
  CRITICAL_SECTION& Section(LogLock lock) noexcept;

  BridgeLog& (*log_)();
  CRITICAL_SECTION queue_;
  CRITICAL_SECTION writing_;
  // Auto-reset: set by Wake while the writer runs.
  HANDLE wake_ = nullptr;
  // 1 while a writer runs or is being started.
  volatile LONG running_ = 0;
  volatile LONG detaching_ = 0;
};

}  // namespace ostrel::bridge
