#include "log_writer.h"

namespace ostrel::bridge {

namespace {

// Long enough that a burst of events (a cycle's, or a PLC going down and
// coming back) takes one thread, and that a downed PLC's attempts, at most
// one per backoff floor (100 ms), never start a thread each; short enough
// that a library its host has freed goes well within a second.
constexpr DWORD kWriterLingerMs = 400;

}  // namespace

LogWriterThread::LogWriterThread(BridgeLog& (*log)()) noexcept : log_(log) {
  InitializeCriticalSection(&queue_);
  InitializeCriticalSection(&writing_);
  wake_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

// Only when the library goes, and then no writer runs (it would hold the
// library) or the system has ended it (process exit).
LogWriterThread::~LogWriterThread() {
  if (wake_ != nullptr) CloseHandle(wake_);
  DeleteCriticalSection(&writing_);
  DeleteCriticalSection(&queue_);
}

CRITICAL_SECTION& LogWriterThread::Section(LogLock lock) noexcept {
  return lock == LogLock::Queue ? queue_ : writing_;
}

void LogWriterThread::Lock(LogLock lock) noexcept { EnterCriticalSection(&Section(lock)); }

bool LogWriterThread::TryLock(LogLock lock) noexcept { return TryEnterCriticalSection(&Section(lock)) != 0; }

void LogWriterThread::Unlock(LogLock lock) noexcept { LeaveCriticalSection(&Section(lock)); }

void LogWriterThread::Detaching() noexcept { InterlockedExchange(&detaching_, 1); }

void LogWriterThread::Wake() noexcept {
  if (detaching_ != 0) return;
  if (InterlockedCompareExchange(&running_, 1, 0) != 0) {
    SetEvent(wake_);
    return;
  }
  // What stays queued when no thread starts is written at the next event,
  // or by DllMain when the library goes.
  if (!Start()) InterlockedExchange(&running_, 0);
}

bool LogWriterThread::Start() noexcept {
  HMODULE self = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&LogWriterThread::Main),
                          &self))
    return false;
  const HANDLE thread = CreateThread(nullptr, 0, &LogWriterThread::Main, this, 0, nullptr);
  if (thread == nullptr) {
    FreeLibrary(self);
    return false;
  }
  CloseHandle(thread);  // nothing ever waits for it
  return true;
}

DWORD WINAPI LogWriterThread::Main(void* self) {
  static_cast<LogWriterThread*>(self)->Serve();
  HMODULE module = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&LogWriterThread::Main), &module);
  FreeLibraryAndExitThread(module, 0);
  return 0;
}

void LogWriterThread::Serve() noexcept {
  for (;;) {
    try {
      log_().WriteQueued();
    } catch (...) {
      // A line lost to a full memory; the writer goes on.
    }
    if (WaitForSingleObject(wake_, kWriterLingerMs) == WAIT_OBJECT_0) continue;
    // Leaving: an event queued from here on starts a writer of its own; one
    // queued before is this writer's, unless that writer has started already.
    InterlockedExchange(&running_, 0);
    bool queued = true;
    try {
      queued = log_().HasQueued();
    } catch (...) {
    }
    if (!queued || InterlockedCompareExchange(&running_, 1, 0) != 0) return;
  }
}

}  // namespace ostrel::bridge
