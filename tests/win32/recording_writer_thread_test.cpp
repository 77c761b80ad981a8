// The bridge's recording writer thread on Win32 (recording_thread.cpp, as
// the bridge builds it). Behind a slow disk: entry 36's side never waits for
// the disk; while the disk lags, the bounded queue drops images, and the
// file marks every gap, reads without damage and ends with the last image.
// A host that pauses longer than IdleStopMs keeps one recording with every
// call. A previous recording that cannot be kept as NAME.old stays as it
// is, and the new one goes beside it.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bridge_life.h"
#include "plc_image.h"
#include "recording_reader.h"
#include "recording_source.h"
#include "recording_thread.h"
#include "replay_cursor.h"

namespace {

namespace mb = ostrel::bridge;

// Every write takes kPauseMs, as a disk that cannot keep up.
class SlowDisk final : public mb::RecordingFile {
 public:
  static constexpr DWORD kPauseMs = 50;
  bool Write(const std::uint8_t* data, std::size_t size) override {
    Sleep(kPauseMs);
    bytes.insert(bytes.end(), data, data + size);
    writes.fetch_add(1);
    return true;
  }
  std::vector<std::uint8_t> bytes;  // read only once the writer has ended
  std::atomic<int> writes{0};
};

std::vector<std::string> gNotes;  // the writer's lines, read once it has ended
void Note(const std::string& line) { gNotes.push_back(line); }

TEST(RecordingWriterThread, ASlowDiskDropsAndMarksInsteadOfHoldingUpEntry36) {
  SlowDisk disk;
  mb::RecordingPlan plan;
  plan.Path = "slow-disk.rec";
  plan.QueueMiB = 1;
  // Images of 4096 filled bytes that all change: a 1 MiB queue holds about 250.
  plan.Ranges = {{0, 4096}};
  plan.Disk = &disk;
  ASSERT_TRUE(mb::BeginRecording(plan, Note));
  std::vector<std::uint8_t> image(ostrel::kPlcImageSize, 0);
  constexpr int kCalls = 3000;
  for (int call = 1; call <= kCalls; ++call) {
    std::fill(image.begin(), image.begin() + 4096, static_cast<std::uint8_t>(call));
    mb::RecordImage(image.data(), true);
  }
  // All calls were made while the disk took a few writes at most: none waited for it.
  EXPECT_LT(disk.writes.load(), 10);
  mb::EndRecording();
  ASSERT_FALSE(mb::RecordingUnderWay());

  const mb::Recording recording = mb::ReadRecording(disk.bytes);
  ASSERT_EQ(recording.Refusal, "");
  EXPECT_EQ(recording.DamagedStretches, 0u);
  EXPECT_TRUE(recording.Closed);
  EXPECT_EQ(recording.LastCall(), static_cast<std::uint64_t>(kCalls));
  ASSERT_GT(recording.DropMarks, 0u) << "the queue must have run full";
  EXPECT_EQ(recording.ImageRecords + recording.DroppedImages, static_cast<std::uint64_t>(kCalls))
      << "every call recorded or marked";
  // The image after each gap is whole: every image record replays exactly its call's bytes.
  mb::MemorySource records(disk.bytes), replayed(disk.bytes);
  mb::RecordReader reader(records);
  ASSERT_EQ(reader.Open(), "");
  mb::ReplayCursor cursor(replayed);
  for (mb::RecordEvent event = reader.Next(); event != mb::RecordEvent::Finished; event = reader.Next()) {
    if (event != mb::RecordEvent::Image) continue;
    ASSERT_EQ(cursor.AtCall(reader.Call())[4095], static_cast<std::uint8_t>(reader.Call())) << "call " << reader.Call();
  }
  bool logged = false;
  for (const std::string& line : gNotes) logged = logged || line.find("images dropped") != std::string::npos;
  EXPECT_TRUE(logged) << "the log says so";
}

class MemoryDisk final : public mb::RecordingFile {
 public:
  bool Write(const std::uint8_t* data, std::size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
    return true;
  }
  std::vector<std::uint8_t> bytes;  // read only while the writer is gone
};

// Entry 36 as the bridge makes it: the life's clock fed, then the image recorded.
void Step(std::vector<std::uint8_t>& image, int call) {
  mb::NoteEntry(reinterpret_cast<const void*>(&Step));
  image[0] = static_cast<std::uint8_t>(call);
  image[1] = static_cast<std::uint8_t>(call >> 8);
  mb::RecordImage(image.data(), true);
}

// Waits (generously) for the writer to leave by itself: the host's pause seen.
bool WriterLeaves() {
  for (int k = 0; k < 1000 && mb::RecordingUnderWay(); ++k) Sleep(10);
  return !mb::RecordingUnderWay();
}

int Count(const std::vector<std::string>& lines, const std::string& part) {
  int count = 0;
  for (const std::string& line : lines) count += line.find(part) != std::string::npos ? 1 : 0;
  return count;
}

TEST(RecordingWriterThread, AHostPausingLongerThanIdleStopMsTwiceKeepsOneRecordingWithEveryCall) {
  constexpr std::uint32_t kIdleStopMs = 60;
  constexpr int kCallsBetweenPauses = 100;
  gNotes.clear();
  MemoryDisk disk;
  mb::RecordingPlan plan;
  plan.Path = "paused.rec";
  plan.Ranges = {{0, 16}};
  plan.Disk = &disk;
  mb::SetIdleStopMs(kIdleStopMs);
  ASSERT_TRUE(mb::BeginRecording(plan, Note));
  std::vector<std::uint8_t> image(ostrel::kPlcImageSize, 0);
  int call = 0;
  for (int part = 0; part < 3; ++part) {
    if (part > 0) {
      ASSERT_TRUE(WriterLeaves()) << "the host's pause is seen";
    }
    for (int k = 0; k < kCallsBetweenPauses; ++k) Step(image, ++call);
  }
  mb::EndRecording();
  mb::SetIdleStopMs(60000);
  ASSERT_FALSE(mb::RecordingUnderWay());

  const mb::Recording recording = mb::ReadRecording(disk.bytes);
  ASSERT_EQ(recording.Refusal, "");
  EXPECT_EQ(recording.DamagedStretches, 0u);
  EXPECT_TRUE(recording.Closed);
  ASSERT_EQ(recording.ImageRecords, static_cast<std::uint64_t>(3 * kCallsBetweenPauses)) << "every call, from the first";
  ASSERT_EQ(recording.Pauses, 2u);
  // The records in order: every call from the first, each pause mark after
  // the call before the pause, and the time going on through it.
  mb::MemorySource source(disk.bytes);
  mb::RecordReader reader(source);
  ASSERT_EQ(reader.Open(), "");
  std::vector<std::uint64_t> imageCalls;
  std::vector<std::uint64_t> pauseCalls;
  std::uint64_t pauseMicros = 0;
  bool afterPause = false;
  for (mb::RecordEvent event = reader.Next(); event != mb::RecordEvent::Finished; event = reader.Next()) {
    if (event == mb::RecordEvent::Pause) {
      pauseCalls.push_back(reader.Call());
      pauseMicros = reader.Micros();
      afterPause = true;
    } else if (event == mb::RecordEvent::Image) {
      imageCalls.push_back(reader.Call());
      if (afterPause) {
        EXPECT_GE(reader.Micros() - pauseMicros, std::uint64_t{kIdleStopMs} * 1000) << "the time goes on through the pause";
      }
      afterPause = false;
    }
  }
  ASSERT_FALSE(imageCalls.empty());
  EXPECT_EQ(imageCalls.front(), 1u);
  EXPECT_EQ(pauseCalls, (std::vector<std::uint64_t>{kCallsBetweenPauses, 2 * kCallsBetweenPauses}));
  EXPECT_EQ(Count(gNotes, "recording paused after call "), 2);
  EXPECT_EQ(Count(gNotes, "recording closed: paused.rec, 300 calls, 300 images"), 1);
  EXPECT_EQ(Count(gNotes, ", 2 pauses"), 1);
}

std::string TempFolder() {
  char base[MAX_PATH];
  GetTempPathA(MAX_PATH, base);
  const std::string folder = std::string(base) + "ostrel-rec-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(GetTickCount());
  CreateDirectoryA(folder.c_str(), nullptr);
  return folder;
}

std::string Contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void Put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A run of three calls recorded to path.
void RecordRun(const std::string& path) {
  mb::RecordingPlan plan;
  plan.Path = path;
  plan.Ranges = {{0, 16}};
  ASSERT_TRUE(mb::BeginRecording(plan, Note));
  std::vector<std::uint8_t> image(ostrel::kPlcImageSize, 0);
  for (int call = 1; call <= 3; ++call) Step(image, call);
  mb::EndRecording();
}

bool IsRecordingOf3Calls(const std::string& path) {
  const std::string text = Contents(path);
  const mb::Recording recording = mb::ReadRecording(std::vector<std::uint8_t>(text.begin(), text.end()));
  return recording.Refusal.empty() && recording.Closed && recording.LastCall() == 3;
}

TEST(RecordingWriterThread, APreviousRecordingThatCannotBeKeptAsOldStaysAndTheNewOneGoesBesideIt) {
  enum class InTheWay { Nothing, FolderNamedOld, FileHeldOpen };
  for (InTheWay way : {InTheWay::Nothing, InTheWay::FolderNamedOld, InTheWay::FileHeldOpen}) {
    SCOPED_TRACE(static_cast<int>(way));
    gNotes.clear();
    const std::string folder = TempFolder();
    const std::string path = folder + "\\run.rec";
    Put(path, "the run before");
    HANDLE held = INVALID_HANDLE_VALUE;
    if (way == InTheWay::FolderNamedOld) {
      ASSERT_TRUE(CreateDirectoryA((path + ".old").c_str(), nullptr));
    }
    if (way == InTheWay::FileHeldOpen)
      held = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    RecordRun(path);
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    if (way == InTheWay::Nothing) {
      EXPECT_EQ(Contents(path + ".old"), "the run before");
      EXPECT_TRUE(IsRecordingOf3Calls(path));
      EXPECT_EQ(Count(gNotes, "could not be kept"), 0);
      continue;
    }
    EXPECT_EQ(Contents(path), "the run before") << "the previous recording is never overwritten";
    EXPECT_TRUE(IsRecordingOf3Calls(folder + "\\run-2.rec"));
    EXPECT_EQ(Count(gNotes, "recording: " + path + " could not be kept as " + path + ".old (system error "), 1);
    EXPECT_EQ(Count(gNotes, "recording to " + folder + "\\run-2.rec instead, " + path + " kept as it is"), 1);
    EXPECT_EQ(Count(gNotes, "recording closed: " + folder + "\\run-2.rec, 3 calls"), 1);
    if (way == InTheWay::FolderNamedOld) {
      RecordRun(path);  // the next run: run-2.rec is taken too
      EXPECT_EQ(Contents(path), "the run before");
      EXPECT_TRUE(IsRecordingOf3Calls(folder + "\\run-2.rec"));
      EXPECT_TRUE(IsRecordingOf3Calls(folder + "\\run-3.rec"));
    }
  }
}

}  // namespace
