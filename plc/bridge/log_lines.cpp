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

}  // namespace

void LogLines::Open(const std::string& path) {
  WritePending();
  if (path != path_) {
    paused_ = false;
    unwritten_ = 0;
  }
  path_ = path;
  before_.clear();
  last_.clear();
}

void LogLines::Take(const std::string& stamp, const std::string& event) {
  if (path_.empty()) return;
  switch (pending_) {
    case Pending::None:
      if (!last_.empty() && event == last_) {
        pending_ = Pending::Repeats;
      } else if (!before_.empty() && event == before_ && before_ != last_) {
        pending_ = Pending::TakingTurns;
      } else {
        WriteEvent(stamp, event);
        return;
      }
      count_ = 1;
      lastCountedStamp_ = stamp;
      return;
    case Pending::Repeats:
    case Pending::TakingTurns: {
      // Taking turns, an odd count has just seen the older of the two.
      const bool expected =
          event == (pending_ == Pending::Repeats || count_ % 2 == 1 ? last_ : before_);
      if (expected) {
        ++count_;
        lastCountedStamp_ = stamp;
        return;
      }
      WritePending();
      Take(stamp, event);  // news against what the file now ends with
      return;
    }
  }
}

void LogLines::Flush() {
  WritePending();
  before_.clear();
  last_.clear();
}

void LogLines::Note(const std::string& stamp, const std::string& text) {
  if (path_.empty()) return;
  Flush();
  WriteLine(stamp, text);
}

void LogLines::WritePending() {
  const Pending pending = pending_;
  const std::uint32_t count = count_;
  pending_ = Pending::None;
  count_ = 0;
  switch (pending) {
    case Pending::None:
      return;
    case Pending::Repeats:
      WriteLine(lastCountedStamp_, "(the line before came " + Times(count, " more time)", " more times)"));
      // A line that takes turns with a count line would read as the count's partner.
      before_.clear();
      return;
    case Pending::TakingTurns:
      if (count == 1) {
        // One turn is no pattern yet: the line itself, with its own stamp.
        const std::string event = before_;
        WriteEvent(lastCountedStamp_, event);
        return;
      }
      WriteLine(lastCountedStamp_, "(the two lines before came " + std::to_string(count) + " more times, taking turns)");
      before_.clear();
      last_.clear();
      return;
  }
}

void LogLines::WriteEvent(const std::string& stamp, const std::string& event) {
  WriteLine(stamp, event);
  before_ = last_;
  last_ = event;
}

void LogLines::WriteLine(const std::string& stamp, const std::string& text) {
  std::string lines;
  if (paused_) {
    lines = stamp + " (" + Times(unwritten_, " line was", " lines were") + " not written while the full log could not become " +
            FileNameOf(path_) + kOldSuffix + ")" + kLineEnd;
  }
  lines += stamp + " " + text + kLineEnd;
  if (!MakeRoomFor(stamp, lines.size())) {
    ++unwritten_;
    return;
  }
  paused_ = false;
  unwritten_ = 0;
  files_.Append(path_, lines);
}

bool LogLines::MakeRoomFor(const std::string& stamp, std::uint64_t lineBytes) {
  const std::uint64_t size = files_.SizeOf(path_);
  // Paused, only a move (or a user who took the file away) resumes writing.
  const bool waitingForMove = paused_ && size > 0;
  if (size + lineBytes <= kLogCapBytes && !waitingForMove) return true;
  const std::string old = path_ + kOldSuffix;
  if (files_.Replace(path_, old)) return true;
  if (!paused_) {
    paused_ = true;
    const std::string notice = stamp + " the log is full and cannot become " + FileNameOf(old) +
                               " (is that file open in another program?): nothing more is written until it can" +
                               kLineEnd;
    if (size + notice.size() <= kLogCapBytes) files_.Append(path_, notice);
  }
  return false;
}

}  // namespace ostrel::bridge
