#include "log_lines.h"

namespace ostrel::bridge {

namespace {

constexpr const char* kOldSuffix = ".old";
constexpr const char* kLineEnd = "\r\n";

std::string FileNameOf(const std::string& path) {
  const std::size_t separator = path.find_last_of("\\/");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string Times(std::uint32_t count, const char* one, const char* many) {
  return std::to_string(count) + (count == 1 ? one : many);
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The moment a counted line last came, as short as the count line's own
// stamp allows: the time of day when both are of the same day.
std::string MomentOf(const std::string& counted, const std::string& now) {
  const std::size_t space = counted.find(' ');
  if (space == std::string::npos || now.compare(0, space + 1, counted, 0, space + 1) != 0) return counted;
  return counted.substr(space + 1);
}

std::string FromSource(const std::string& source, const std::string& text) {
  return source.empty() ? text : source + ": " + text;
}

}  // namespace

// The same file again (a new run) keeps what is pending: the pollers that
// run on keep counting, and a line of theirs is not news only for that (a
// PLC that starts anew flushes its own, run_log.h).
void LogLines::Open(const std::string& stamp, const std::string& path) {
  if (path == path_) return;
  Flush(stamp);
  paused_ = false;
  unwritten_ = 0;
  path_ = path;
}

void LogLines::Take(const std::string& stamp, const std::string& source, const std::string& event) {
  if (path_.empty()) return;
  History& history = sources_[source];
  switch (history.What) {
    case Pending::None:
      if (!history.Last.empty() && event == history.Last) {
        history.What = Pending::Repeats;
      } else if (!history.Before.empty() && event == history.Before && history.Before != history.Last) {
        history.What = Pending::TakingTurns;
      } else {
        WriteEvent(stamp, source, history, event);
        return;
      }
      history.Count = 1;
      history.LastCountedStamp = stamp;
      return;
    case Pending::Repeats:
    case Pending::TakingTurns: {
      // Taking turns, an odd count has just seen the older of the two.
      const bool expected =
          event == (history.What == Pending::Repeats || history.Count % 2 == 1 ? history.Last : history.Before);
      if (expected) {
        ++history.Count;
        history.LastCountedStamp = stamp;
        return;
      }
      WritePending(stamp, source, history);
      Take(stamp, source, event);  // news against what the source's lines now end with
      return;
    }
  }
}

void LogLines::Flush(const std::string& stamp) {
  for (auto& [source, history] : sources_) WritePending(stamp, source, history);
  sources_.clear();
}

void LogLines::FlushSource(const std::string& stamp, const std::string& source) {
  const auto found = sources_.find(source);
  if (found == sources_.end()) return;
  WritePending(stamp, source, found->second);
  sources_.erase(found);
}

void LogLines::Note(const std::string& stamp, const std::string& text) {
  if (path_.empty()) return;
  Flush(stamp);
  WriteLine(stamp, text);
}

void LogLines::Settings(const std::string& stamp, std::size_t part, const std::vector<std::string>& lines) {
  if (lines.empty()) {
    settings_.erase(part);
    return;
  }
  std::vector<StampedLine>& kept = settings_[part];
  kept.clear();
  for (const std::string& line : lines) kept.push_back({stamp, line});
  if (path_.empty()) return;
  for (const std::string& line : lines) {
    // A new file begun with this line has all of them at its head already.
    if (WriteLine(stamp, line, true) == Written::InTheHead) return;
  }
}

// The count names what it counts, and the turns the line they ended with:
// the state the PLC was left in.
void LogLines::WritePending(const std::string& stamp, const std::string& source, History& history) {
  const Pending pending = history.What;
  const std::uint32_t count = history.Count;
  const std::string last = MomentOf(history.LastCountedStamp, stamp);
  history.What = Pending::None;
  history.Count = 0;
  switch (pending) {
    case Pending::None:
      return;
    case Pending::Repeats:
      WriteLine(stamp, FromSource(source, "(the line " + Quoted(history.Last) + " came " +
                                              Times(count, " more time", " more times") + ", the last at " + last + ")"));
      // A line that takes turns with a count line would read as the count's partner.
      history.Before.clear();
      return;
    case Pending::TakingTurns: {
      if (count == 1) {
        // One turn is no pattern yet: the line itself, with its own stamp.
        const std::string event = history.Before;
        WriteEvent(history.LastCountedStamp, source, history, event);
        return;
      }
      const std::string& endedWith = count % 2 == 1 ? history.Before : history.Last;
      WriteLine(stamp, FromSource(source, "(the lines " + Quoted(history.Before) + " and " + Quoted(history.Last) +
                                              " came " + std::to_string(count) + " more times, taking turns; the last, at " +
                                              last + ", was " + Quoted(endedWith) + ")"));
      history.Before.clear();
      history.Last.clear();
      return;
    }
  }
}

void LogLines::WriteEvent(const std::string& stamp, const std::string& source, History& history,
                          const std::string& event) {
  WriteLine(stamp, FromSource(source, event));
  history.Before = history.Last;
  history.Last = event;
}

LogLines::Written LogLines::WriteLine(const std::string& stamp, const std::string& text, bool settingsLine) {
  std::string lost;
  if (paused_) {
    lost = stamp + " (" + Times(unwritten_, " line was", " lines were") + " not written while the full log could not become " +
           FileNameOf(path_) + kOldSuffix + ")" + kLineEnd;
  }
  const std::string line = stamp + " " + text + kLineEnd;
  std::uint64_t size = 0;
  const Room room = MakeRoomFor(stamp, lost.size() + line.size(), size);
  if (room == Room::Full) {
    ++unwritten_;
    return Written::No;
  }
  paused_ = false;
  unwritten_ = 0;
  // A new file, or one the user took away: it begins with the settings,
  // this line among them when it is one of theirs.
  const bool fresh = room == Room::NewFile || size == 0;
  const std::string head = fresh ? SettingsHead(stamp, room == Room::NewFile, settingsLine) : std::string();
  const bool inTheHead = settingsLine && !head.empty();
  files_.Append(path_, head + lost + (inTheHead ? std::string() : line));
  return inTheHead ? Written::InTheHead : Written::Yes;
}

// The settings' lines with the stamps they were logged at, then what they
// are, unless a run's own settings begin the file and are all there is.
std::string LogLines::SettingsHead(const std::string& stamp, bool moved, bool settingsLine) const {
  std::string head;
  std::uint32_t leftOut = 0;
  for (const auto& [part, lines] : settings_) {
    for (const StampedLine& line : lines) {
      const std::string text = line.Stamp + " " + line.Text + kLineEnd;
      if (head.size() + text.size() > kLogSettingsHeadBytes) ++leftOut;
      else head += text;
    }
  }
  if (head.empty() || (settingsLine && !moved && settings_.size() == 1)) return head;
  if (leftOut > 0) head += stamp + " (" + Times(leftOut, " more line", " more lines") + " of the settings left out here)" + kLineEnd;
  head += stamp + " (the settings in effect, as logged at the times shown" +
          (moved ? "; the lines before this file are in " + FileNameOf(path_) + kOldSuffix : std::string()) + ")" + kLineEnd;
  return head;
}

LogLines::Room LogLines::MakeRoomFor(const std::string& stamp, std::uint64_t lineBytes, std::uint64_t& size) {
  size = files_.SizeOf(path_);
  // Paused, only a move (or a user who took the file away) resumes writing.
  const bool waitingForMove = paused_ && size > 0;
  if (size + lineBytes + kLogNoticeRoomBytes <= kLogCapBytes && !waitingForMove) return Room::Fits;
  const std::string old = path_ + kOldSuffix;
  if (files_.Replace(path_, old)) return Room::NewFile;
  if (!paused_) {
    paused_ = true;
    // Always written: the room for it was kept.
    files_.Append(path_, stamp + " the log is full and cannot become " + FileNameOf(old) +
                             " (is that file open in another program?): nothing more is written until it can" + kLineEnd);
  }
  return Room::Full;
}

}  // namespace ostrel::bridge
