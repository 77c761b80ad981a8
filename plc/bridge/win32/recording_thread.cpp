#include "recording_thread.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <memory>

#include "bridge_life.h"
#include "image_recorder.h"
#include "plc_image.h"
#include "record_queue.h"
#include "recording_writer.h"

namespace ostrel::bridge {

namespace {

constexpr std::uint64_t kBytesPerMiB = 1u << 20;
// How often the writer empties the queue: a crash of the host loses at most this much.
constexpr DWORD kPumpMs = 20;
// How often what was written is flushed to the disk: a power cut loses at
// most this much (and the pump's interval).
constexpr DWORD kFlushMs = 1000;
// How often the log hears of the gaps a slow disk makes, at most.
constexpr DWORD kDropNoteMs = 1000;
// The longest EndRecording waits for the writer to write the rest and end.
constexpr DWORD kEndWaitMs = 5000;
constexpr double kMicrosPerSecond = 1e6;
// Names tried for a new recording when the old one stays where it is.
constexpr int kMostNames = 99;
// A 64-bit file offset as SetFilePointer takes it.
constexpr int kLowDwordBits = 32;
constexpr std::uint64_t kLowDwordMask = 0xFFFFFFFFu;

std::string SystemError(DWORD code) { return "system error " + std::to_string(code); }

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool IsFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// NAME-k.EXT for NAME.EXT (NAME-k without an extension).
std::string NumberedName(const std::string& path, int k) {
  const std::size_t slash = path.find_last_of("\\/");
  const std::size_t dot = path.find_last_of('.');
  const std::size_t cut = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? dot : path.size();
  return path.substr(0, cut) + "-" + std::to_string(k) + path.substr(cut);
}

class Win32RecordingFile final : public RecordingFile {
 public:
  ~Win32RecordingFile() override { Close(); }
  // A new file for path. The previous run's recording stays, once, as
  // NAME.old; when it cannot be moved there it stays where it is and the new
  // one takes the first free NAME-k.EXT: no file is ever created over
  // another. note: why the name is not path's, for the log.
  bool Create(const std::string& path, std::string& chosen, std::string& note) {
    Close();
    if (IsFile(path) && !MoveFileExA(path.c_str(), (path + ".old").c_str(), MOVEFILE_REPLACE_EXISTING))
      note = path + " could not be kept as " + path + ".old (" + SystemError(GetLastError()) + ")";
    for (int k = 1; k <= kMostNames; ++k) {
      const std::string name = k == 1 ? path : NumberedName(path, k);
      handle_ = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
      if (handle_ != INVALID_HANDLE_VALUE) {
        chosen = name;
        return true;
      }
      const DWORD error = GetLastError();
      if (!Exists(name)) {
        note = "cannot create " + name + " (" + SystemError(error) + ")";
        return false;
      }
      if (note.empty()) note = name + " is in the way";
    }
    note += "; no free name";
    return false;
  }
  bool Write(const std::uint8_t* bytes, std::size_t size) override {
    DWORD written = 0;
    const bool whole = WriteFile(handle_, bytes, static_cast<DWORD>(size), &written, nullptr) && written == size;
    lastError_ = whole ? ERROR_SUCCESS : GetLastError();
    return whole;
  }
  bool DiskFull() const override { return lastError_ == ERROR_DISK_FULL || lastError_ == ERROR_HANDLE_DISK_FULL; }
  bool Cut(std::uint64_t size) override {
    LONG high = static_cast<LONG>(size >> kLowDwordBits);
    const DWORD low = SetFilePointer(handle_, static_cast<LONG>(size & kLowDwordMask), &high, FILE_BEGIN);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return false;
    return SetEndOfFile(handle_) != 0;
  }
  // What the system holds of the file, onto the disk.
  void FlushToDisk() {
    if (handle_ != INVALID_HANDLE_VALUE) FlushFileBuffers(handle_);
  }
  void Close() {
    if (handle_ == INVALID_HANDLE_VALUE) return;
    CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  DWORD lastError_ = ERROR_SUCCESS;
};

// One recording's objects. The host's thread replaces them only while no
// writer runs; entry 36 reaches them through gRecorder.
struct Recording {
  Recording(const RecordingPlan& plan, std::size_t queueBytes)
      : Plan(plan),
        Queue(queueBytes),
        Recorder(Queue, plan.Ranges, static_cast<std::uint32_t>(kPlcImageSize)),
        Writer(Queue, plan.Disk != nullptr ? *plan.Disk : static_cast<RecordingFile&>(File),
               std::uint64_t{plan.MaxMiB} * kBytesPerMiB),
        Path(plan.Path) {}
  RecordingPlan Plan;
  RecordingHeader Header;
  Win32RecordingFile File;
  RecordQueue Queue;
  ImageRecorder Recorder;
  RecordingWriter Writer;
  std::string Path;    // where it goes: Plan.Path, or a free name beside it
  bool Begun = false;  // the header written (the writer's)
};

std::unique_ptr<Recording> gRecording;
ImageRecorder* gRecorder = nullptr;  // entry 36's; null: not recording
RecordingNote gNote = nullptr;
HANDLE gWriterThread = nullptr;
HANDLE gStop = nullptr;
std::atomic<bool> gWriting{false};
std::atomic<bool> gEndedWithLife{false};
// The writer left while the host paused, the file open and the recording
// not closed: the next entry 36 marks the pause and starts the writer again.
std::atomic<bool> gPaused{false};
// Entry 36's clock: performance counts since the run's first call.
std::uint64_t gCall = 0;
LONGLONG gFirstCount = 0;
double gMicrosPerCount = 0;

// Set while the writer works on the queue or the file, clear while it waits.
std::atomic<bool> gWriterBusy{false};

constexpr const char* kProcessExits = "the process exits";
constexpr const char* kUnloaded = "the library is unloaded";
// The writer's recording was finished (or found unfinishable) at the library's end.
bool gFinishedAtExit = false;

void FinishAtExit(const char* why) noexcept;

// When the library is unloaded, and when the process exits (its other
// threads already gone): the writer's handles closed, and a recording the
// writer left while waiting (or while the host paused) finished here, so
// that a host that exits at once after its last step still leaves every
// image and the end record. It waits for nothing.
struct AtUnload {
  ~AtUnload() {
    FinishAtExit(kUnloaded);
    if (gWriterThread != nullptr) CloseHandle(gWriterThread);
    if (gStop != nullptr) CloseHandle(gStop);
  }
} gAtUnload;

void Say(std::vector<std::string>& notes) {
  if (gNote != nullptr)
    for (const std::string& line : notes) gNote(line);
  notes.clear();
}

std::string BeganText() {
  SYSTEMTIME t;
  GetSystemTime(&t);
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u UTC", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                t.wSecond);
  return text;
}

// The log's line for a recording closed; why: null, or why the bridge's life ended.
std::string ClosedLine(const Recording& recording, const char* why) {
  const RecordingTotals& totals = recording.Writer.Totals();
  return "recording closed: " + recording.Path + ", " + std::to_string(recording.Recorder.LastCall()) +
         " calls, " + std::to_string(totals.Images) + " images, " + std::to_string(totals.FileBytes) + " bytes" +
         (totals.DroppedImages > 0 ? ", " + std::to_string(totals.DroppedImages) + " dropped" : "") +
         (totals.Pauses > 0 ? ", " + std::to_string(totals.Pauses) + " pauses" : "") +
         (why != nullptr ? std::string(" (") + why + ")" : std::string());
}

// The end record written, the file closed and the log told; lifeEnd: why
// the bridge's life ended, if that closed it.
void Close(Recording& recording, const char* lifeEnd, std::vector<std::string>& notes) {
  recording.Writer.Finish(EndReason::RunEnded, recording.Recorder.LastCall(), recording.Recorder.LastMicros(), notes,
                          recording.Recorder.OpenGap());
  notes.push_back(ClosedLine(recording, lifeEnd));
  recording.File.FlushToDisk();  // not at the unload: no wait for the disk under the loader lock
  recording.File.Close();
  Say(notes);
}

// The host paused: everything queued written and flushed to the disk, the
// file left open for the steps after the pause.
void Pause(Recording& recording, const char* lifeEnd, std::vector<std::string>& notes) {
  recording.Writer.Pump(notes);
  recording.Writer.SayDrops(notes);
  recording.File.FlushToDisk();
  if (!recording.Writer.Ended())
    notes.push_back("recording paused after call " + std::to_string(recording.Recorder.LastCall()) + " (" + lifeEnd +
                    "): the next step goes on in the same recording");
  Say(notes);
  gPaused.store(true, std::memory_order_release);
}

// The writer's life: the header, the queue every kPumpMs, the end record;
// or, when the host pauses, everything written and the writer gone until
// the next step.
void Write(Recording& recording) {
  std::vector<std::string> notes;
  if (!recording.Begun) {
    recording.Begun = true;
    if (!recording.Writer.Begin(recording.Header, notes)) return Say(notes);
  }
  const bool toFile = recording.Plan.Disk == nullptr;
  DWORD lastFlush = GetTickCount();
  DWORD lastDropNote = lastFlush;
  const char* lifeEnd = nullptr;
  while (lifeEnd == nullptr) {
    gWriterBusy.store(false, std::memory_order_seq_cst);
    const DWORD woken = WaitForSingleObject(gStop, kPumpMs);
    gWriterBusy.store(true, std::memory_order_seq_cst);
    if (woken != WAIT_TIMEOUT) break;
    recording.Writer.Pump(notes);
    const DWORD now = GetTickCount();
    if (now - lastDropNote >= kDropNoteMs) {
      recording.Writer.SayDrops(notes);
      lastDropNote = now;
    }
    Say(notes);
    if (recording.Writer.Ended()) return;
    if (toFile && now - lastFlush >= kFlushMs) {
      recording.File.FlushToDisk();
      lastFlush = now;
    }
    lifeEnd = LifeEnds();
  }
  if (lifeEnd != nullptr && EndIsIdle(lifeEnd)) {
    Pause(recording, lifeEnd, notes);
    gWriterBusy.store(false, std::memory_order_seq_cst);  // the recording is the unload's to finish now
    return;
  }
  Close(recording, lifeEnd, notes);
  if (lifeEnd != nullptr) gEndedWithLife.store(true, std::memory_order_release);
}

void FinishAtExit(const char* why) noexcept {
  // No writer thread: this recording never began (its file was not created).
  if (gRecording == nullptr || gWriterThread == nullptr || gRecording->Writer.Ended() || gFinishedAtExit) return;
  gFinishedAtExit = true;
  try {
    std::vector<std::string> notes;
    Recording& recording = *gRecording;
    if (gWriterBusy.load(std::memory_order_seq_cst)) {
      // Ended inside its work: a batch may be half written and the queue
      // half read, so the file is cut back to its last whole batch and
      // closed there. Only when it cannot be cut does it stay open; the
      // reader then stops at its last whole record.
      if (recording.Writer.FinishCutShort(EndReason::RunEnded, recording.Recorder.LastCall(),
                                          recording.Recorder.LastMicros())) {
        recording.File.Close();
        notes.push_back(ClosedLine(recording, why));
      } else {
        notes.push_back("recording not closed: " + recording.Path +
                        ": the process exited while it was being written; it replays up to its last whole record");
      }
    } else {
      recording.Writer.Finish(EndReason::RunEnded, recording.Recorder.LastCall(), recording.Recorder.LastMicros(),
                              notes, recording.Recorder.OpenGap());
      recording.File.Close();
      notes.push_back(ClosedLine(recording, why));
    }
    Say(notes);
  } catch (...) {
  }
}

DWORD WINAPI WriterMain(void* module) {
  try {
    Write(*gRecording);
  } catch (...) {
  }
  gWriting.store(false, std::memory_order_release);
  FreeLibraryAndExitThread(static_cast<HMODULE>(module), 0);
  return 0;
}

bool StartWriter() noexcept {
  if (gStop == nullptr) gStop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HMODULE self = nullptr;
  if (gStop == nullptr ||
      !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&WriterMain), &self))
    return false;
  ResetEvent(gStop);
  gWriterBusy.store(true, std::memory_order_seq_cst);  // until it waits for the first time
  gWriting.store(true, std::memory_order_release);
  gWriterThread = CreateThread(nullptr, 0, WriterMain, self, 0, nullptr);
  if (gWriterThread != nullptr) return true;
  gWriterBusy.store(false, std::memory_order_seq_cst);
  gWriting.store(false, std::memory_order_release);
  FreeLibrary(self);
  return false;
}

// The first entry 36 after a pause: the pause marked, the writer back. The
// writer that paused has left (or is leaving: its handle only is closed).
void Resume(ImageRecorder& recorder) noexcept {
  if (gWriterThread != nullptr) CloseHandle(gWriterThread);
  gWriterThread = nullptr;
  gPaused.store(false, std::memory_order_relaxed);
  recorder.NotePause();
  RenewLife();  // the pause is over: the writer must not take it for a new one
  if (!StartWriter()) gPaused.store(true, std::memory_order_relaxed);
}

}  // namespace

void CloseRecordingAtDetach(bool processExits) noexcept { FinishAtExit(processExits ? kProcessExits : kUnloaded); }

bool RecordingUnderWay() noexcept { return gWriting.load(std::memory_order_acquire); }

bool RecordingEndedWithLife() noexcept { return gEndedWithLife.load(std::memory_order_acquire); }

void EndRecording() noexcept {
  gRecorder = nullptr;
  if (gWriterThread != nullptr) {
    SetEvent(gStop);
    WaitForSingleObject(gWriterThread, kEndWaitMs);
    CloseHandle(gWriterThread);
    gWriterThread = nullptr;
  }
  // A recording the host paused in is closed here, its writer gone.
  if (gPaused.exchange(false) && gRecording != nullptr && !RecordingUnderWay()) {
    try {
      std::vector<std::string> notes;
      Close(*gRecording, nullptr, notes);
    } catch (...) {
    }
  }
}

bool BeginRecording(const RecordingPlan& plan, RecordingNote note) noexcept {
  try {
    EndRecording();
    if (RecordingUnderWay()) return false;  // the last writer did not end in time
    gNote = note;
    gRecording.reset();  // the last run's queue freed before this one's is allocated
    auto recording = std::make_unique<Recording>(plan, std::size_t{plan.QueueMiB} * kBytesPerMiB);
    recording->Header.ImageSize = static_cast<std::uint32_t>(kPlcImageSize);
    recording->Header.Began = BeganText();
    recording->Header.Ranges = plan.Ranges;
    recording->Header.IniText = plan.IniText;
    gRecording = std::move(recording);
    std::string why;
    if (plan.Disk == nullptr && !gRecording->File.Create(plan.Path, gRecording->Path, why)) {
      if (note != nullptr) note("recording: " + why + ": nothing is recorded");
      return false;
    }
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    gMicrosPerCount = kMicrosPerSecond / static_cast<double>(frequency.QuadPart);
    gCall = 0;
    gEndedWithLife.store(false, std::memory_order_relaxed);
    RenewLife();  // an earlier end of the bridge's life is not this run's
    if (!StartWriter()) return false;
    gRecorder = &gRecording->Recorder;
    if (note != nullptr && !why.empty())
      note("recording: " + why + ": recording to " + gRecording->Path + " instead, " + plan.Path + " kept as it is");
    if (note != nullptr) note("recording to " + gRecording->Path);
    return true;
  } catch (...) {
    if (note != nullptr) note("recording: no memory for its queue (RecordQueueMiB): nothing is recorded");
    return false;
  }
}

void RecordImage(const std::uint8_t* image, bool fresh) noexcept {
  ImageRecorder* recorder = gRecorder;
  if (recorder == nullptr) return;
  if (gPaused.load(std::memory_order_acquire) && !RecordingUnderWay()) Resume(*recorder);
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  if (gCall == 0) gFirstCount = now.QuadPart;
  ++gCall;
  const auto micros = static_cast<std::uint64_t>(static_cast<double>(now.QuadPart - gFirstCount) * gMicrosPerCount);
  if (fresh || gCall == 1)
    recorder->Record(gCall, micros, image);
  else
    recorder->NoteUnchanged(gCall, micros);
}

}  // namespace ostrel::bridge
