#pragma once
// The bridge's log: the host shows nothing of the bridge, so this file is
// how a user finds out why values are stale. One timestamped line per event;
// an event that repeats the one before is only counted, and the count is
// written when a different event comes (or the log is flushed). The file is
// capped: a line that would take it past kLogCapBytes first moves it to
// NAME.old (replacing an older one) and begins a new file.
#include <cstdint>
#include <string>

namespace ostrel::bridge {

constexpr std::uint64_t kLogCapBytes = 1u << 20;

// The file system and clock as the log uses them; Win32 implements it with
// the file API, tests in memory.
class LogFileSystem {
 public:
  virtual ~LogFileSystem() = default;
  // Local time, as "YYYY-MM-DD hh:mm:ss.mmm".
  virtual std::string Timestamp() = 0;
  // Bytes in the file; 0 when there is none.
  virtual std::uint64_t SizeOf(const std::string& path) = 0;
  virtual bool Append(const std::string& path, const std::string& text) = 0;
  // Renames from to to, replacing to.
  virtual bool Replace(const std::string& from, const std::string& to) = 0;
};

class BridgeLog {
 public:
  explicit BridgeLog(LogFileSystem& files) noexcept : files_(files) {}

  // Writes to path from now on; empty turns the log off. A pending repeat
  // count goes to the file written so far.
  void Open(const std::string& path);
  bool IsOpen() const noexcept { return !path_.empty(); }
  const std::string& Path() const noexcept { return path_; }

  void Write(const std::string& event);
  void Flush();

 private:
  void WriteLine(const std::string& text);

  LogFileSystem& files_;
  std::string path_;
  std::string last_;
  std::uint32_t repeats_ = 0;
};

// Where the log goes for the setting LogFile: empty turns it off; a plain
// relative name lies in folder (the library's, ending in a separator); an
// absolute path stays as it is. The name is only ever opened as a file: a
// name that is no plain file path (a device, a pipe, characters no file name
// may hold) is refused with the reason in complaint, and the log goes to
// fallbackName in folder.
std::string LogPathFor(const std::string& setting, const std::string& folder, const std::string& fallbackName,
                       std::string& complaint);

}  // namespace ostrel::bridge
