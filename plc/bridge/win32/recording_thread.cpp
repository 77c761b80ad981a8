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
// How often the writer empties the queue: a crash loses at most this much.
constexpr DWORD kPumpMs = 20;
// The longest EndRecording waits for the writer to write the rest and end.
constexpr DWORD kEndWaitMs = 5000;
constexpr double kMicrosPerSecond = 1e6;

class Win32RecordingFile final : public RecordingFile {
 public:
  ~Win32RecordingFile() override { Close(); }
  bool Create(const std::string& path) {
    Close();
    // The previous run's recording stays, once, as NAME.old.
    MoveFileExA(path.c_str(), (path + ".old").c_str(), MOVEFILE_REPLACE_EXISTING);
    handle_ = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    return handle_ != INVALID_HANDLE_VALUE;
  }
  bool Write(const std::uint8_t* bytes, std::size_t size) override {
    DWORD written = 0;
    return WriteFile(handle_, bytes, static_cast<DWORD>(size), &written, nullptr) && written == size;
  }
  void Close() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// One recording's objects. The host's thread replaces them only while no
// writer runs; entry 36 reaches them through gRecorder.
struct Recording {
  Recording(const RecordingPlan& plan, std::size_t queueBytes)
      : Plan(plan),
        Queue(queueBytes),
        Recorder(Queue, plan.Ranges, static_cast<std::uint32_t>(kPlcImageSize)),
        Writer(Queue, plan.Disk != nullptr ? *plan.Disk : static_cast<RecordingFile&>(File),
               std::uint64_t{plan.MaxMiB} * kBytesPerMiB) {}
  RecordingPlan Plan;
  RecordingHeader Header;
  Win32RecordingFile File;
  RecordQueue Queue;
  ImageRecorder Recorder;
  RecordingWriter Writer;
};

std::unique_ptr<Recording> gRecording;
ImageRecorder* gRecorder = nullptr;  // entry 36's; null: not recording
RecordingNote gNote = nullptr;
HANDLE gWriterThread = nullptr;
HANDLE gStop = nullptr;
std::atomic<bool> gWriting{false};
std::atomic<bool> gEndedWithLife{false};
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
// writer left while waiting finished here, so that a host that exits at
// once after its last step still leaves every image and the end record. It
// waits for nothing.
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
  return "recording closed: " + recording.Plan.Path + ", " + std::to_string(recording.Recorder.LastCall()) +
         " calls, " + std::to_string(totals.Images) + " images, " + std::to_string(totals.FileBytes) + " bytes" +
         (totals.DroppedImages > 0 ? ", " + std::to_string(totals.DroppedImages) + " dropped" : "") +
         (why != nullptr ? std::string(" (") + why + ")" : std::string());
}

// The writer's life: the header, the queue every kPumpMs, the end record.
void Write(Recording& recording) {
  std::vector<std::string> notes;
  if (!recording.Writer.Begin(recording.Header, notes)) return Say(notes);
  const char* lifeEnd = nullptr;
  while (lifeEnd == nullptr) {
    gWriterBusy.store(false, std::memory_order_seq_cst);
    const DWORD woken = WaitForSingleObject(gStop, kPumpMs);
    gWriterBusy.store(true, std::memory_order_seq_cst);
    if (woken != WAIT_TIMEOUT) break;
    recording.Writer.Pump(notes);
    Say(notes);
    if (recording.Writer.Ended()) return;
    lifeEnd = LifeEnds();
  }
  recording.Writer.Finish(EndReason::RunEnded, recording.Recorder.LastCall(), recording.Recorder.LastMicros(), notes,
                            recording.Recorder.OpenGap());
  notes.push_back(ClosedLine(recording, lifeEnd));
  recording.File.Close();
  Say(notes);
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
      // Ended inside a write: finishing here could write into the middle of
      // a half-written batch. The reader stops at its last whole record.
      notes.push_back("recording not closed: " + recording.Plan.Path +
                      ": the process exited while it was being written; it replays up to its last whole record");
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
  gWriting.store(false, std::memory_order_release);
  FreeLibrary(self);
  return false;
}

}  // namespace

void CloseRecordingAtDetach(bool processExits) noexcept { FinishAtExit(processExits ? kProcessExits : kUnloaded); }

bool RecordingUnderWay() noexcept { return gWriting.load(std::memory_order_acquire); }

bool RecordingEndedWithLife() noexcept { return gEndedWithLife.load(std::memory_order_acquire); }

void EndRecording() noexcept {
  gRecorder = nullptr;
  if (gWriterThread == nullptr) return;
  SetEvent(gStop);
  WaitForSingleObject(gWriterThread, kEndWaitMs);
  CloseHandle(gWriterThread);
  gWriterThread = nullptr;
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
    if (plan.Disk == nullptr && !gRecording->File.Create(plan.Path)) {
      if (note != nullptr) note("recording: cannot create " + plan.Path + ": nothing is recorded");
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
    if (note != nullptr) note("recording to " + plan.Path);
    return true;
  } catch (...) {
    if (note != nullptr) note("recording: no memory for its queue (RecordQueueMiB): nothing is recorded");
    return false;
  }
}

void RecordImage(const std::uint8_t* image, bool fresh) noexcept {
  ImageRecorder* recorder = gRecorder;
  if (recorder == nullptr) return;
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
