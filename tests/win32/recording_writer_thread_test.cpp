// The bridge's recording writer thread on Win32 (recording_thread.cpp, as
// the bridge builds it) behind a slow disk: entry 36's side never waits for
// the disk; while the disk lags, the bounded queue drops images, and the
// file marks every gap, reads without damage and ends with the last image.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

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

}  // namespace
