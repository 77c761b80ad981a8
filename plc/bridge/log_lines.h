#pragma once
// What the log's events become in its file, on one thread (the log's writer):
// one stamped line per event; an event that repeats the one before, or that
// takes turns with the one before it (connected, disconnected, connected...),
// is only counted, and the count is written, stamped with the last of them,
// when a different event comes or the log is flushed. The file is capped: a
// line that would take it past kLogCapBytes first moves it to NAME.old. When
// that fails (another program holds NAME.old open) the file says so once, if
// that still fits, and nothing more is written until a later line's move
// works; the next file then says how many lines were lost.
#include <cstdint>
#include <string>

namespace ostrel::bridge {

constexpr std::uint64_t kLogCapBytes = 1u << 20;

// The file system and clock as the log uses them; Win32 implements it with
// the file API, tests in memory.
class LogFileSystem {
 public:
  virtual ~LogFileSystem() = default;
  // Local time, as "YYYY-MM-DD hh:mm:ss.mmm"; called on every thread that
  // writes to the log, one at a time.
  virtual std::string Timestamp() = 0;
  // Bytes in the file; 0 when there is none.
  virtual std::uint64_t SizeOf(const std::string& path) = 0;
  virtual bool Append(const std::string& path, const std::string& text) = 0;
  // Renames from to to, replacing to.
  virtual bool Replace(const std::string& from, const std::string& to) = 0;
  // The folder path names exists (path ends in a separator, or is empty for
  // the current folder).
  virtual bool FolderExists(const std::string& path) {
    static_cast<void>(path);
    return true;
  }
};

class LogLines {
 public:
  explicit LogLines(LogFileSystem& files) noexcept : files_(files) {}

  // Writes to path from now on (empty: nowhere); what is pending goes to the
  // file written so far.
  void Open(const std::string& path);
  // An event that happened at stamp.
  void Take(const std::string& stamp, const std::string& event);
  // Writes a pending count; the next event is news whatever it says.
  void Flush();
  // A line about the log itself, never counted: after what is pending.
  void Note(const std::string& stamp, const std::string& text);

 private:
  enum class Pending { None, Repeats, TakingTurns };

  void WritePending();
  void WriteEvent(const std::string& stamp, const std::string& event);
  // One line into the file, within the cap.
  void WriteLine(const std::string& stamp, const std::string& text);
  // Moves a full file to NAME.old; false when it is full and cannot be moved.
  bool MakeRoomFor(const std::string& stamp, std::uint64_t lineBytes);

  LogFileSystem& files_;
  std::string path_;
  // The last two events written, the older first.
  std::string before_;
  std::string last_;
  Pending pending_ = Pending::None;
  std::uint32_t count_ = 0;
  std::string lastCountedStamp_;
  // Writing paused: the full file could not be moved; lines not written since.
  bool paused_ = false;
  std::uint32_t unwritten_ = 0;
};

}  // namespace ostrel::bridge
