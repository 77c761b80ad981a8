#pragma once
// What the log's events become in its file, on one thread (the log's writer):
// one stamped line per event. Each event comes from a source (a PLC, by its
// name, or the bridge itself), and each source's lines are judged against
// that source's own: an event that repeats its source's last one, or that
// takes turns with the one before it (connected, disconnected, connected...),
// is only counted, however many other sources' lines come between. The
// count is written when the source's next different event comes or it is
// flushed, stamped then, and it quotes the line (or both lines, and the one
// the turns ended with), so that it reads on its own among other PLCs' lines.
//
// The file is capped: a line that would take it past kLogCapBytes (less the
// room always kept for the notice below) first moves it to NAME.old, and the
// new file begins with the settings in effect (WriteSettings: the bridge's
// and each PLC's, as they were logged), as does a file the user deleted.
// When the move fails (another program holds NAME.old open) the file says so
// once, in the room kept for it, and nothing more is written until a later
// line's move works; the next file then says how many lines were lost.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ostrel::bridge {

constexpr std::uint64_t kLogCapBytes = 1u << 20;
// Kept free below the cap for the "log is full" notice: its words, a stamp
// and the longest file name a folder can hold.
constexpr std::uint64_t kLogNoticeRoomBytes = 512;
// The settings repeated at the head of a new file, at most (an ini with
// thousands of findings must not fill the files with itself).
constexpr std::uint64_t kLogSettingsHeadBytes = 64u << 10;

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
  // file written so far. The same path again changes nothing.
  void Open(const std::string& stamp, const std::string& path);
  // An event of source (empty: the bridge's own) that happened at stamp.
  void Take(const std::string& stamp, const std::string& source, const std::string& event);
  // Writes every pending count; every source's next event is news.
  void Flush(const std::string& stamp);
  // The same for one source.
  void FlushSource(const std::string& stamp, const std::string& source);
  // A line about the log itself, never counted: after what is pending.
  void Note(const std::string& stamp, const std::string& text);
  // The settings part (LogSink::WriteSettings) in effect from stamp on:
  // written now, and at the head of every new file; empty lines end it.
  void Settings(const std::string& stamp, std::size_t part, const std::vector<std::string>& lines);

 private:
  enum class Pending { None, Repeats, TakingTurns };
  // One source's last two events written, the older first, and its count.
  struct History {
    std::string Before;
    std::string Last;
    Pending What = Pending::None;
    std::uint32_t Count = 0;
    std::string LastCountedStamp;
  };
  struct StampedLine {
    std::string Stamp;
    std::string Text;
  };
  enum class Room { Fits, NewFile, Full };
  enum class Written { Yes, No, InTheHead };

  void WritePending(const std::string& stamp, const std::string& source, History& history);
  void WriteEvent(const std::string& stamp, const std::string& source, History& history, const std::string& event);
  // One line into the file, within the cap; a file begun afresh gets the
  // settings first (a settings line is then among them: InTheHead).
  Written WriteLine(const std::string& stamp, const std::string& text, bool settingsLine = false);
  // Moves a full file to NAME.old (Room::NewFile); Full when it cannot.
  Room MakeRoomFor(const std::string& stamp, std::uint64_t lineBytes, std::uint64_t& size);
  std::string SettingsHead(const std::string& stamp, bool moved, bool settingsLine) const;

  LogFileSystem& files_;
  std::string path_;
  std::map<std::string, History> sources_;
  std::map<std::size_t, std::vector<StampedLine>> settings_;
  // Writing paused: the full file could not be moved; lines not written since.
  bool paused_ = false;
  std::uint32_t unwritten_ = 0;
};

}  // namespace ostrel::bridge
