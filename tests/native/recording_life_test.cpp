// What a recording keeps through a run's life: a host's pauses marked in
// the one recording (every call kept, the time going on), a full disk
// ending it with its end record and counts, and a slow disk's many gaps
// told in a few lines.
#include <gtest/gtest.h>

#include "recording_fixture.h"
#include "replay_cursor.h"

namespace mb = ostrel::bridge;
using namespace recording_fixture;

namespace {

constexpr std::uint64_t kMicrosPerCall = 10000;
constexpr std::uint64_t kPauseMicros = 90000000;  // a minute and a half at a breakpoint

TEST(RecordingPauses, APausedHostKeepsOneRecordingWithEveryCallAndAMarkPerPause) {
  Session session;
  std::uint64_t micros = 0;
  for (std::uint64_t call = 1; call <= 300; ++call) {
    if (call == 101 || call == 201) {
      session.recorder.NotePause();  // the host stopped after call 100, and after 200
      micros += kPauseMicros;
    }
    micros += kMicrosPerCall;
    session.Record(call, micros, MovingImage(call));
    session.writer.Pump(session.notes);
  }
  EXPECT_EQ(session.writer.Totals().Pauses, 2u);
  const std::vector<std::uint8_t> bytes = session.Finish();
  const mb::Recording recording = mb::ReadRecording(bytes);
  ASSERT_EQ(recording.Refusal, "");
  EXPECT_EQ(recording.DamagedStretches, 0u);
  EXPECT_TRUE(recording.Closed);
  ASSERT_EQ(recording.ImageRecords, 300u) << "no call lost to a pause";
  ASSERT_EQ(recording.Pauses, 2u);
  // The records in file order, key images left aside: each pause mark
  // stands between the image records of the calls around the pause.
  std::vector<RecordSeen> records;
  for (const RecordSeen& record : Records(bytes))
    if (record.Event != mb::RecordEvent::Key) records.push_back(record);
  std::size_t pausesSeen = 0;
  for (std::size_t k = 0; k < records.size(); ++k) {
    if (records[k].Event != mb::RecordEvent::Pause) continue;
    const std::uint64_t before = 100 * (++pausesSeen);
    ASSERT_GT(k, 0u);
    ASSERT_LT(k + 1, records.size());
    const RecordSeen& last = records[k - 1];
    const RecordSeen& next = records[k + 1];
    EXPECT_EQ(records[k].Call, before);
    EXPECT_EQ(last.Event, mb::RecordEvent::Image);
    EXPECT_EQ(last.Call, before) << "the mark stands between the calls around the pause";
    EXPECT_EQ(next.Call, before + 1);
    EXPECT_EQ(records[k].Micros, last.Micros) << "the time of the call before the pause";
    EXPECT_GE(next.Micros - records[k].Micros, kPauseMicros) << "the next image shows the pause";
  }
  EXPECT_EQ(pausesSeen, 2u);
  Replay replay(bytes);
  for (std::uint64_t call : {1u, 100u, 101u, 250u, 300u})
    EXPECT_EQ(replay.AtCall(call), Filled(MovingImage(call), TypicalRanges())) << "call " << call;
}

TEST(RecordingPauses, AGapOpenWhenTheHostPausesIsMarkedBeforeThePause) {
  Session session(TypicalRanges(), 256);  // room for a few records only
  for (std::uint64_t call = 1; call <= 30; ++call) session.Record(call, call * 100, MovingImage(call));
  ASSERT_GT(session.recorder.DroppedImages(), 0u);
  session.writer.Pump(session.notes);
  session.recorder.NotePause();
  session.Record(31, 99000, MovingImage(31));
  const std::vector<std::uint8_t> bytes = session.Finish();
  const mb::Recording recording = mb::ReadRecording(bytes);
  ASSERT_EQ(recording.Refusal, "");
  EXPECT_EQ(recording.DamagedStretches, 0u);
  ASSERT_EQ(recording.Drops.size(), 1u);
  ASSERT_EQ(recording.Pauses, 1u);
  EXPECT_EQ(recording.Drops[0].Last, 30u);
  EXPECT_EQ(recording.PausesAt[0].Call, 30u);
  EXPECT_EQ(recording.LastImageCall, 31u);
  std::vector<mb::RecordEvent> order;
  for (const RecordSeen& record : Records(bytes))
    if (record.Event == mb::RecordEvent::Dropped || record.Event == mb::RecordEvent::Pause) order.push_back(record.Event);
  EXPECT_EQ(order, (std::vector<mb::RecordEvent>{mb::RecordEvent::Dropped, mb::RecordEvent::Pause}))
      << "the gap's mark first, then the pause";
}

// A disk of Room bytes: a write past it puts what fits and fails as a full disk does.
class SmallDisk : public MemoryFile {
 public:
  explicit SmallDisk(std::size_t room) : room_(room) {}
  bool Write(const std::uint8_t* data, std::size_t size) override {
    const std::size_t fits = std::min(size, room_ - std::min(room_, bytes.size()));
    bytes.insert(bytes.end(), data, data + fits);
    full_ = fits < size;
    return !full_;
  }
  bool DiskFull() const override { return full_; }
  bool Cut(std::uint64_t size) override {
    if (size > bytes.size()) return false;
    bytes.resize(static_cast<std::size_t>(size));
    return true;
  }

 private:
  std::size_t room_;
  bool full_ = false;
};

// A run of 2000 calls, pumped every ten, onto a disk of room bytes.
struct FullDiskRun {
  explicit FullDiskRun(std::size_t room) : disk(room), writer(queue, disk, 1u << 30) {
    if (!writer.Begin(Header(TypicalRanges()), notes)) return;
    for (std::uint64_t call = 1; call <= 2000; ++call) {
      recorder.Record(call, call * kMicrosPerCall, MovingImage(call).data());
      if (call % 10 == 0) writer.Pump(notes);
    }
    writer.Finish(mb::EndReason::RunEnded, recorder.LastCall(), recorder.LastMicros(), notes, recorder.OpenGap());
  }
  mb::RecordQueue queue{1u << 20};
  mb::ImageRecorder recorder{queue, TypicalRanges(), ostrel::kPlcImageSize};
  SmallDisk disk;
  mb::RecordingWriter writer;
  std::vector<std::string> notes;
};

TEST(RecordingFullDisk, EndsOnAWholeRecordWithItsEndRecordNamingTheFullDiskAndTheCountsInTheLog) {
  // The disk fills in the middle of a write, at its first byte, or with
  // fewer bytes to spare than the end record needs (it is then left out):
  // the records written whole stay.
  const struct {
    std::size_t Room;
    bool Closed;
  } cases[] = {{6000, true}, {6001, true}, {9000, false}, {12345, true}, {30000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE("room " + std::to_string(c.Room));
    FullDiskRun run(c.Room);
    EXPECT_TRUE(run.writer.Ended());
    EXPECT_TRUE(run.queue.Closed()) << "entry 36 queues nothing more";
    const mb::Recording recording = mb::ReadRecording(run.disk.bytes);
    ASSERT_EQ(recording.Refusal, "");
    EXPECT_EQ(recording.DamagedStretches, 0u) << "the file ends on a whole record";
    EXPECT_LT(recording.ImageRecords, 2000u);
    EXPECT_EQ(run.writer.Totals().Images, recording.ImageRecords);
    ASSERT_EQ(recording.Closed, c.Closed);
    ASSERT_EQ(run.notes.size(), 1u);
    if (!c.Closed) {
      EXPECT_NE(run.notes[0].find(", and no end record;"), std::string::npos) << run.notes[0];
      EXPECT_GT(run.disk.bytes.size() + 20, c.Room) << "only when the end record would not fit";
      continue;
    }
    EXPECT_EQ(recording.End.Reason, mb::EndReason::DiskFull);
    EXPECT_EQ(recording.End.Call, recording.LastImageCall) << "the recording covers what it holds";
    EXPECT_EQ(mb::DescribeEndReason(recording.End.Reason), std::string("the disk was full (the run went on unrecorded)"));
    EXPECT_EQ(run.notes[0], "recording ended: the disk was full; the file holds " +
                                std::to_string(recording.ImageRecords) + " images up to call " +
                                std::to_string(recording.End.Call) + " (" + std::to_string(run.disk.bytes.size()) +
                                " bytes), 0 dropped; the run goes on unrecorded");
  }
}

// Full to the last byte: not even the end record fits.
class BrimmingDisk : public SmallDisk {
 public:
  using SmallDisk::SmallDisk;
  bool Cut(std::uint64_t) override { return false; }
};

TEST(RecordingFullDisk, WithNoRoomForTheEndRecordTheFileStillEndsOnAWholeRecordAndTheLogSaysSo) {
  BrimmingDisk disk(5000);
  mb::RecordQueue queue(1u << 20);
  mb::ImageRecorder recorder(queue, TypicalRanges(), ostrel::kPlcImageSize);
  mb::RecordingWriter writer(queue, disk, 1u << 30);
  std::vector<std::string> notes;
  ASSERT_TRUE(writer.Begin(Header(TypicalRanges()), notes));
  for (std::uint64_t call = 1; call <= 200; ++call) {
    recorder.Record(call, call * kMicrosPerCall, MovingImage(call).data());
    writer.Pump(notes);
  }
  ASSERT_TRUE(writer.Ended());
  const mb::Recording recording = mb::ReadRecording(disk.bytes);
  EXPECT_FALSE(recording.Closed);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("the disk was full"), std::string::npos) << notes[0];
  EXPECT_NE(notes[0].find(", and no end record;"), std::string::npos) << notes[0];
}

TEST(RecordingFullDisk, ADiskFullBeforeTheHeaderRecordsNothingAndSaysWhy) {
  FullDiskRun run(10);
  EXPECT_TRUE(run.writer.Ended());
  ASSERT_EQ(run.notes.size(), 1u);
  EXPECT_EQ(run.notes[0], "recording: the disk is full; nothing is recorded");
}

TEST(RecordingDropNotes, ManyGapsMakeOneLineWithTheirCountsUntilAskedAgain) {
  Session session(TypicalRanges(), 256);
  std::uint64_t call = 0;
  // Ten gaps: the queue fills, the writer takes it, and it fills again.
  for (int gap = 0; gap < 10; ++gap) {
    for (int k = 0; k < 30; ++k) ++call, session.Record(call, call * 100, MovingImage(call));
    session.writer.Pump(session.notes);
  }
  EXPECT_TRUE(session.notes.empty()) << "the gaps wait for the writer's next line: " << session.notes[0];
  session.writer.SayDrops(session.notes);
  ASSERT_EQ(session.notes.size(), 1u);
  const std::uint64_t marked = session.writer.Totals().DroppedImages;
  EXPECT_NE(session.notes[0].find("recording: " + std::to_string(marked) + " images dropped in 9 gaps (calls "),
            std::string::npos)
      << session.notes[0];
  session.writer.SayDrops(session.notes);
  EXPECT_EQ(session.notes.size(), 1u) << "told once";
  const mb::Recording recording = mb::ReadRecording(session.Finish());
  ASSERT_EQ(recording.DropMarks, 10u) << "every gap still marked in the file";
  ASSERT_EQ(session.notes.size(), 2u) << "the run's last gap told at the end";
  EXPECT_NE(session.notes[1].find("images dropped (calls "), std::string::npos) << session.notes[1];
}

}  // namespace

namespace {

// A file the writer's thread was ended in the middle of writing to: the
// bytes of a batch it had begun lie past the last whole one.
class HalfWrittenFile : public MemoryFile {
 public:
  bool cuttable = true;
  bool Cut(std::uint64_t size) override {
    if (!cuttable || size > bytes.size()) return false;
    bytes.resize(static_cast<std::size_t>(size));
    return true;
  }
};

}  // namespace

TEST(RecordingCutShort, AWriterEndedInsideAWriteLeavesAFileClosedAfterItsLastWholeBatch) {
  for (const bool cuttable : {true, false}) {
    SCOPED_TRACE(cuttable ? "the file cut back" : "the file cannot be cut");
    HalfWrittenFile file;
    file.cuttable = cuttable;
    mb::RecordQueue queue(1u << 20);
    mb::ImageRecorder recorder(queue, TypicalRanges(), ostrel::kPlcImageSize);
    mb::RecordingWriter writer(queue, file, 1u << 30);
    std::vector<std::string> notes;
    ASSERT_TRUE(writer.Begin(Header(TypicalRanges()), notes));
    for (std::uint64_t call = 1; call <= 40; ++call) {
      recorder.Record(call, call * kMicrosPerCall, MovingImage(call).data());
      if (call == 30) writer.Pump(notes);
    }
    // The thread's last batch, half on disk when the process ended it; the
    // calls after 30 are still queued.
    const std::vector<std::uint8_t> half = {0x40, 0x00, 0x00, 0x00, 0x02, 0x1F, 0x99};
    file.bytes.insert(file.bytes.end(), half.begin(), half.end());

    EXPECT_EQ(writer.FinishCutShort(mb::EndReason::RunEnded, recorder.LastCall(), recorder.LastMicros()), cuttable);
    EXPECT_TRUE(writer.Ended());
    const mb::Recording recording = mb::ReadRecording(file.bytes);
    ASSERT_EQ(recording.Refusal, "");
    EXPECT_EQ(recording.ImageRecords, 30u) << "the whole batches stay";
    if (!cuttable) {
      EXPECT_FALSE(recording.Closed);
      continue;
    }
    EXPECT_EQ(recording.DamagedStretches, 0u) << "the half batch is cut away";
    ASSERT_TRUE(recording.Closed);
    EXPECT_EQ(recording.End.Call, 40u) << "the run's last call, as the recorder saw it";
    EXPECT_EQ(writer.Totals().FileBytes, file.bytes.size());
  }
}
