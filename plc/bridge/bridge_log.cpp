#include "bridge_log.h"

#include <cctype>

namespace ostrel::bridge {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsAbsolute(const std::string& path) {
  if (!path.empty() && IsSeparator(path[0])) return true;
  return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
         IsSeparator(path[2]);
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// CON, PRN, AUX, NUL, COM1..9, LPT1..9, with or without an extension, name
// devices in every folder.
bool IsDeviceName(const std::string& component) {
  const std::string base = Upper(component.substr(0, component.find('.')));
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" || base == "CONOUT$")
    return true;
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) && base[3] >= '1' &&
         base[3] <= '9';
}

// Empty when path is a plain file path, else why not.
std::string Objection(const std::string& path) {
  if (path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) && (path[2] == '.' || path[2] == '?'))
    return "names a device, not a file";
  for (std::size_t i = 0; i < path.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    if (c < 0x20 || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*')
      return "holds a character no file name may hold";
    // Only as a drive's "X:\": a path relative to a drive's current folder
    // would land wherever the host last was.
    if (c == ':' && !(i == 1 && IsAbsolute(path))) return "holds a character no file name may hold";
  }
  if (IsSeparator(path.back())) return "names a folder, not a file";
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || IsSeparator(path[i])) {
      if (IsDeviceName(path.substr(start, i - start))) return "names a device, not a file";
      start = i + 1;
    }
  }
  return {};
}

}  // namespace

// Holds a lock for one scope, whatever leaves it.
class BridgeLog::Held {
 public:
  Held(const BridgeLog& log, LogLock lock) noexcept : log_(log), lock_(lock) { log_.Lock(lock_); }
  ~Held() { log_.Unlock(lock_); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  const BridgeLog& log_;
  LogLock lock_;
};

void BridgeLog::Lock(LogLock lock) const noexcept {
  if (sync_ != nullptr) sync_->Lock(lock);
}

bool BridgeLog::TryLock(LogLock lock) const noexcept { return sync_ == nullptr || sync_->TryLock(lock); }

void BridgeLog::Unlock(LogLock lock) const noexcept {
  if (sync_ != nullptr) sync_->Unlock(lock);
}

void BridgeLog::Wake() {
  if (sync_ != nullptr) sync_->Wake();
  else WriteQueued();
}

void BridgeLog::Open(const std::string& path) {
  {
    const Held held(*this, LogLock::Queue);
    // A log that stays off has nothing to write (and needs no writer).
    if (path.empty() && path_.empty()) return;
    path_ = path;
    Record record;
    record.What = Kind::Open;
    record.Stamp = files_.Timestamp();
    record.Text = path;
    Push(std::move(record));
  }
  Wake();
}

bool BridgeLog::IsOpen() const { return !Path().empty(); }

std::string BridgeLog::Path() const {
  const Held held(*this, LogLock::Queue);
  return path_;
}

// Stamped under the lock: the queue's order is the stamps' order.
void BridgeLog::Queue(Record record) {
  {
    const Held held(*this, LogLock::Queue);
    if (path_.empty()) return;
    record.Stamp = files_.Timestamp();
    Push(std::move(record));
  }
  Wake();
}

void BridgeLog::Write(const std::string& event) { WriteFrom({}, event); }

void BridgeLog::WriteFrom(const std::string& source, const std::string& event) {
  Record record;
  record.Source = source;
  record.Text = event;
  Queue(std::move(record));
}

void BridgeLog::Flush() {
  Record record;
  record.What = Kind::Flush;
  Queue(std::move(record));
}

void BridgeLog::FlushFrom(const std::string& source) {
  Record record;
  record.What = Kind::FlushSource;
  record.Source = source;
  Queue(std::move(record));
}

void BridgeLog::WriteSettings(std::size_t part, const std::vector<std::string>& lines) {
  Record record;
  record.What = Kind::Settings;
  record.Part = part;
  record.Lines = lines;
  Queue(std::move(record));
}

void BridgeLog::Push(Record record) {
  const bool event = record.What == Kind::Event;
  if (event && queuedEvents_ >= kLogQueueEvents) {
    ++dropped_;
    return;
  }
  if (dropped_ > 0) {
    Record dropped;
    dropped.What = Kind::Dropped;
    dropped.Stamp = record.Stamp;
    dropped.Text = std::to_string(dropped_);
    queue_.push_back(std::move(dropped));
    dropped_ = 0;
  }
  queue_.push_back(std::move(record));
  if (event) ++queuedEvents_;
}

// The front record stays queued until it is written: a writer the system
// ends in the middle of it (process exit) leaves it for WriteAllNow.
bool BridgeLog::Front(Record& record) const {
  const Held held(*this, LogLock::Queue);
  if (queue_.empty()) return false;
  record = queue_.front();
  return true;
}

void BridgeLog::PopFront() {
  const Held held(*this, LogLock::Queue);
  if (queue_.empty()) return;
  if (queue_.front().What == Kind::Event) --queuedEvents_;
  queue_.pop_front();
}

bool BridgeLog::HasQueued() const {
  const Held held(*this, LogLock::Queue);
  return !queue_.empty();
}

void BridgeLog::Apply(const Record& record, LogLines& lines) {
  switch (record.What) {
    case Kind::Event: lines.Take(record.Stamp, record.Source, record.Text); return;
    case Kind::Open: lines.Open(record.Stamp, record.Text); return;
    case Kind::Flush: lines.Flush(record.Stamp); return;
    case Kind::FlushSource: lines.FlushSource(record.Stamp, record.Source); return;
    case Kind::Settings: lines.Settings(record.Stamp, record.Part, record.Lines); return;
    case Kind::Dropped:
      lines.Note(record.Stamp, "(" + record.Text + " events were not logged: they came faster than the log could write them)");
      return;
  }
}

bool BridgeLog::WriteQueued() {
  const Held held(*this, LogLock::Writing);
  bool any = false;
  for (Record record; Front(record); PopFront()) {
    any = true;
    try {
      Apply(record, lines_);
    } catch (...) {
      PopFront();  // a line lost to a full memory is not tried again
      throw;
    }
  }
  return any;
}

void BridgeLog::WriteAllNow() noexcept {
  const bool writerFree = TryLock(LogLock::Writing);
  if (!TryLock(LogLock::Queue)) {
    if (writerFree) Unlock(LogLock::Writing);
    return;
  }
  try {
    if (writerFree) {
      WriteRestInto(lines_);
    } else {
      // The system ended the writer in the middle of a record (process
      // exit): its lines' state may be half changed, so what it was writing
      // and what is queued go out through lines of their own; a pending
      // repeat count of the writer's is lost, the events are not.
      LogLines rescue(files_);
      rescue.Open(files_.Timestamp(), path_);
      WriteRestInto(rescue);
    }
  } catch (...) {
  }
  Unlock(LogLock::Queue);
  if (writerFree) Unlock(LogLock::Writing);
}

// Under both locks, or the queue lock alone with lines of the caller's own.
void BridgeLog::WriteRestInto(LogLines& lines) {
  for (; !queue_.empty(); queue_.pop_front()) Apply(queue_.front(), lines);
  queuedEvents_ = 0;
  const std::string stamp = files_.Timestamp();
  if (dropped_ > 0) {
    Record dropped;
    dropped.What = Kind::Dropped;
    dropped.Stamp = stamp;
    dropped.Text = std::to_string(dropped_);
    Apply(dropped, lines);
  }
  dropped_ = 0;
  lines.Flush(stamp);
}

std::string LogPathFor(const std::string& setting, const std::string& folder, const std::string& fallbackName,
                       std::string& complaint) {
  complaint.clear();
  if (setting.empty()) return {};
  complaint = Objection(setting);
  if (!complaint.empty()) return folder + fallbackName;
  return IsAbsolute(setting) ? setting : folder + setting;
}

std::string LogPathIn(LogFileSystem& files, const std::string& setting, const std::string& folder,
                      const std::string& fallbackName, std::string& complaint) {
  const std::string path = LogPathFor(setting, folder, fallbackName, complaint);
  if (path.empty() || !complaint.empty()) return path;
  const std::size_t separator = path.find_last_of("\\/");
  if (files.FolderExists(separator == std::string::npos ? std::string() : path.substr(0, separator + 1))) return path;
  complaint = "is in a folder that does not exist";
  return folder + fallbackName;
}

}  // namespace ostrel::bridge
