#pragma once
// The bridge's log: the host shows nothing of the bridge, so this file is
// how a user finds out why values are stale. Any thread may write to it (the
// poll threads, the host's): an event is stamped when it is written here and
// queued, in the order of its stamp, and a writer (the log's own thread, see
// win32/log_writer.h) turns the queue into the file's lines (log_lines.h), so
// that no file operation ever delays a poller. The queue is bounded: events
// that find it full are counted and the count is written in their place.
#include <cstddef>
#include <cstdint>
#include <string>
#include <deque>
#include <vector>

#include "log_lines.h"
#include "log_sink.h"

namespace ostrel::bridge {

// Events queued at most; a run's Open, Flush and settings are always taken.
constexpr std::size_t kLogQueueEvents = 256;

enum class LogLock { Queue, Writing };

// The locks and the writer's wake-up, as the platform makes them.
class LogSync {
 public:
  virtual ~LogSync() = default;
  virtual void Lock(LogLock lock) noexcept = 0;
  virtual bool TryLock(LogLock lock) noexcept = 0;
  virtual void Unlock(LogLock lock) noexcept = 0;
  // Something waits in the queue: the writer should write it.
  virtual void Wake() noexcept = 0;
};

class BridgeLog final : public LogSink {
 public:
  // One thread only: every call writes at once.
  explicit BridgeLog(LogFileSystem& files) noexcept : files_(files), lines_(files) {}
  // Any threads: calls queue, the writer writes (WriteQueued) when woken.
  BridgeLog(LogFileSystem& files, LogSync& sync) noexcept : files_(files), lines_(files), sync_(&sync) {}

  // Writes to path from now on; empty turns the log off. A pending repeat
  // count goes to the file written so far.
  void Open(const std::string& path);
  bool IsOpen() const;
  std::string Path() const;

  // An event of the bridge's own, stamped now.
  void Write(const std::string& event) override;
  // Pending repeat counts are written.
  void Flush() override;
  // An event of one source (a PLC), stamped now; its repeats are counted
  // apart from other sources' lines.
  void WriteFrom(const std::string& source, const std::string& event) override;
  // The source's pending repeat counts are written (its poller ends).
  void FlushFrom(const std::string& source) override;
  // Settings in effect, at the head of every new file (log_lines.h).
  void WriteSettings(std::size_t part, const std::vector<std::string>& lines) override;

  // The writer: writes every queued record; false when there was none.
  bool WriteQueued();
  bool HasQueued() const;
  // The library goes (process exit or unload): what is queued and pending is
  // written on this thread at once, without waiting for a lock. When the
  // system ended the writer in the middle of writing, what it was writing
  // and what is queued are still written (its pending repeat count is lost);
  // when a thread it ended held the queue's lock, nothing is written.
  void WriteAllNow() noexcept;

 private:
  class Held;
  enum class Kind { Event, Open, Flush, FlushSource, Settings, Dropped };
  struct Record {
    Kind What = Kind::Event;
    std::string Stamp;
    std::string Source;
    std::string Text;
    std::size_t Part = 0;
    std::vector<std::string> Lines;
  };

  void Queue(Record record);
  // Under the queue lock.
  void Push(Record record);
  bool Front(Record& record) const;
  void PopFront();
  void Apply(const Record& record, LogLines& lines);
  void WriteRestInto(LogLines& lines);
  void Lock(LogLock lock) const noexcept;
  bool TryLock(LogLock lock) const noexcept;
  void Unlock(LogLock lock) const noexcept;
  void Wake();

  LogFileSystem& files_;
  // The writer's alone (under the writing lock).
  LogLines lines_;
  LogSync* sync_ = nullptr;
  // Under the queue lock.
  std::string path_;
  std::deque<Record> queue_;
  std::size_t queuedEvents_ = 0;
  std::uint32_t dropped_ = 0;
};

// Where the log goes for the setting LogFile: empty turns it off; a plain
// relative name lies in folder (the library's, ending in a separator); an
// absolute path stays as it is. The name is only ever opened as a file: a
// name that is no plain file path (a device, a pipe, characters no file name
// may hold) is refused with the reason in complaint, and the log goes to
// fallbackName in folder.
std::string LogPathFor(const std::string& setting, const std::string& folder, const std::string& fallbackName,
                       std::string& complaint);
// LogPathFor, and a path in a folder that does not exist falls back too.
std::string LogPathIn(LogFileSystem& files, const std::string& setting, const std::string& folder,
                      const std::string& fallbackName, std::string& complaint);

}  // namespace ostrel::bridge
