// The queue between entry 36 and the recording's writer: a full queue drops
// images instead of waiting, counts them and marks the gap in the file once
// there is room again, and the image after a gap is whole; a writer stuck on
// a slow disk never holds up the producer; the size limit ends recording,
// not the run.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <condition_variable>
#include <thread>

#include "recording_fixture.h"
#include "replay_cursor.h"

namespace mb = ostrel::bridge;
using namespace recording_fixture;

namespace {

// A queue with room for a few small records only.
constexpr std::size_t kSmallQueue = 256;

TEST(RecordQueue, HandsOutRecordsInOrderAcrossTheRingsEnd) {
  mb::RecordQueue queue(64);
  std::vector<std::uint8_t> frame;
  for (std::uint8_t round = 0; round < 50; ++round) {
    mb::RecordQueue::Entry entry = queue.Begin();
    const std::uint8_t body[] = {round, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    entry.Put(body, sizeof body);
    entry.PutVarint(300);  // two bytes
    ASSERT_TRUE(queue.Commit(entry));
    ASSERT_TRUE(queue.Take(frame));
    ASSERT_EQ(frame.size(), 4u + sizeof body + 2);
    EXPECT_EQ(frame[0], sizeof body + 2);
    EXPECT_EQ(frame[4], round);
    EXPECT_EQ(frame[4 + sizeof body], 0xAC);
    EXPECT_EQ(frame[5 + sizeof body], 0x02);
  }
  EXPECT_FALSE(queue.Take(frame));
}

TEST(RecordQueue, ARecordThatDoesNotFitIsNotPublished) {
  mb::RecordQueue queue(32);
  mb::RecordQueue::Entry entry = queue.Begin();
  const std::uint8_t big[40] = {};
  entry.Put(big, sizeof big);
  EXPECT_FALSE(queue.Commit(entry));
  std::vector<std::uint8_t> frame;
  EXPECT_FALSE(queue.Take(frame));
}

// Record k: its size (1..3000 bytes, varied) and every byte k's low byte.
std::size_t SizeOfRecord(std::uint32_t k) { return 1 + (k * 7919u) % 3000; }

bool PutRecord(mb::RecordQueue& queue, std::uint32_t k) {
  mb::RecordQueue::Entry entry = queue.Begin();
  const std::vector<std::uint8_t> body(SizeOfRecord(k), static_cast<std::uint8_t>(k));
  entry.Put(body.data(), body.size());
  return queue.Commit(entry);
}

::testing::AssertionResult IsRecord(const std::vector<std::uint8_t>& frame, std::uint32_t k) {
  if (frame.size() != 4 + SizeOfRecord(k)) return ::testing::AssertionFailure() << "record " << k << ": wrong size";
  for (std::size_t at = 4; at < frame.size(); ++at)
    if (frame[at] != static_cast<std::uint8_t>(k)) return ::testing::AssertionFailure() << "record " << k << ": wrong byte";
  return ::testing::AssertionSuccess();
}

TEST(RecordQueueMemory, AQueueWhoseConsumerKeepsUpTouchesItsFirstMiBOnly) {
  mb::RecordQueue queue(256u << 20);
  std::vector<std::uint8_t> frame;
  for (std::uint32_t k = 0; k < 20000; ++k) {  // about 30 MB through the queue
    ASSERT_TRUE(PutRecord(queue, k));
    // A consumer a few records behind, as the writer is between two pumps.
    if (k >= 8) {
      ASSERT_TRUE(queue.Take(frame));
      ASSERT_TRUE(IsRecord(frame, k - 8));
    }
  }
  EXPECT_EQ(queue.Width(), mb::RecordQueue::kFirstWidthBytes);
}

// Puts records from first on until one does not fit; the count put.
std::uint32_t PutUntilFull(mb::RecordQueue& queue, std::uint32_t first) {
  std::uint32_t k = first;
  while (PutRecord(queue, k)) ++k;
  return k - first;
}

TEST(RecordQueueMemory, ADiskThatStallsGetsTheWholeBudgetWhereverTheWriterStoodInTheRing) {
  constexpr std::size_t kBudget = 8u << 20;
  // The writer kept up until the stall, which found it at any point of the
  // ring's first width: near its start, its middle, near its end (70 KB
  // before it), and just after the wrap.
  for (std::uint32_t before : {10u, 300u, 650u, 720u}) {
    SCOPED_TRACE("records before the stall: " + std::to_string(before));
    mb::RecordQueue queue(kBudget);
    std::vector<std::uint8_t> frame;
    for (std::uint32_t k = 0; k < before; ++k) {
      ASSERT_TRUE(PutRecord(queue, k));
      ASSERT_TRUE(queue.Take(frame));
    }
    const std::uint32_t absorbed = PutUntilFull(queue, before);
    std::size_t bytes = 0;
    for (std::uint32_t k = 0; k < absorbed; ++k) {
      ASSERT_TRUE(queue.Take(frame));
      ASSERT_TRUE(IsRecord(frame, before + k));
      bytes += frame.size();
    }
    EXPECT_FALSE(queue.Take(frame));
    EXPECT_EQ(queue.Width(), kBudget);
    EXPECT_GT(bytes, kBudget - kBudget / 8) << "the stall filled the budget, not the first MiB";
  }
}

TEST(RecordQueueMemory, AStallThatFindsTheWriterRightAtTheRingsEndFillsTheRingAndTheNextOneTheBudget) {
  constexpr std::size_t kBudget = 8u << 20;
  mb::RecordQueue queue(kBudget);
  std::vector<std::uint8_t> frame;
  std::uint32_t k = 0;
  std::size_t at = 0;  // where the next record goes in the first width
  // Up to within a few hundred bytes of the ring's end, the writer keeping up.
  while (at + 4 + SizeOfRecord(k) < mb::RecordQueue::kFirstWidthBytes - 600 || SizeOfRecord(k) > 300) {
    at += 4 + SizeOfRecord(k);
    ASSERT_TRUE(PutRecord(queue, k++));
    ASSERT_TRUE(queue.Take(frame));
  }
  for (int stall = 0; stall < 2; ++stall) {
    const std::uint32_t first = k;
    k += PutUntilFull(queue, k);
    std::size_t bytes = 0;
    for (std::uint32_t taken = first; taken < k; ++taken) {
      ASSERT_TRUE(queue.Take(frame));
      ASSERT_TRUE(IsRecord(frame, taken));
      bytes += frame.size();
    }
    if (stall == 0)
      EXPECT_GT(bytes, mb::RecordQueue::kFirstWidthBytes - 4096) << "the first stall fills the ring as it was";
    else
      EXPECT_GT(bytes, kBudget / 2) << "the next one gets more than the first width";
  }
}

TEST(RecordQueueMemory, AFillingQueueGrowsToItsBudgetAndNoFurtherKeepingEveryRecordInOrder) {
  constexpr std::size_t kBudget = 8u << 20;
  mb::RecordQueue queue(kBudget);
  std::vector<std::uint8_t> frame;
  std::uint32_t put = 0, taken = 0;
  // The producer runs ahead of a consumer that takes one record for every
  // ten put: the queue fills, grows, wraps and fills again.
  for (int round = 0; round < 30000; ++round) {
    for (int k = 0; k < 10; ++k)
      if (PutRecord(queue, put)) ++put;
    if (queue.Take(frame)) {
      ASSERT_TRUE(IsRecord(frame, taken++));
    }
  }
  while (queue.Take(frame)) ASSERT_TRUE(IsRecord(frame, taken++));
  EXPECT_EQ(taken, put);
  EXPECT_EQ(queue.Width(), kBudget);
}

TEST(RecordQueueMemory, ProducerAndConsumerOnTwoThreadsAgreeWhileTheRingGrows) {
  mb::RecordQueue queue(16u << 20);
  constexpr std::uint32_t kRecords = 40000;
  std::thread consumer([&] {
    std::vector<std::uint8_t> frame;
    std::uint32_t taken = 0;
    while (taken < kRecords) {
      if (!queue.Take(frame)) {
        std::this_thread::yield();
        continue;
      }
      ASSERT_TRUE(IsRecord(frame, taken++));
      if (taken % 1000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a disk that stalls now and then
    }
  });
  for (std::uint32_t k = 0; k < kRecords;) {
    if (PutRecord(queue, k))
      ++k;
    else
      std::this_thread::yield();
  }
  consumer.join();
}

TEST(RecordingDrops, AFullQueueDropsCountsAndMarksTheGapAndTheNextImageIsWhole) {
  Session session(TypicalRanges(), kSmallQueue);
  // Nobody writes: the queue fills after a few calls.
  for (std::uint64_t call = 1; call <= 30; ++call) session.Record(call, call * 100, MovingImage(call));
  const std::uint64_t dropped = session.recorder.DroppedImages();
  ASSERT_GT(dropped, 0u);
  session.writer.Pump(session.notes);
  session.Record(31, 3100, MovingImage(31));
  const std::vector<std::uint8_t> bytes = session.Finish();
  const mb::Recording recording = mb::ReadRecording(bytes);
  ASSERT_EQ(recording.Refusal, "");
  ASSERT_EQ(recording.Drops.size(), 1u);
  const mb::DropGap& mark = recording.Drops[0];
  EXPECT_EQ(mark.Images, dropped);
  EXPECT_EQ(mark.Last, 30u);
  EXPECT_EQ(mark.First, 31 - dropped);
  EXPECT_EQ(recording.LastImageCall, 31u);
  const std::vector<RecordSeen> records = Records(bytes);
  ASSERT_GE(records.size(), 3u);
  EXPECT_EQ(records[records.size() - 3].Event, mb::RecordEvent::Dropped)
      << "the mark stands right before the image after the gap";
  ASSERT_EQ(session.notes.size(), 1u) << session.notes[0] << "|" << session.notes.back();
  EXPECT_EQ(session.notes[0], "recording: " + std::to_string(dropped) + " images dropped (calls " +
                                  std::to_string(mark.First) +
                                  "..30): the file was not written fast enough; the recording marks the gap");
  Replay replay(bytes);
  EXPECT_EQ(replay.AtCall(31), Filled(MovingImage(31), TypicalRanges()));
  const std::vector<mb::ReplayNote> passed = replay.Notes(mb::ReplayNote::Kind::Dropped);
  ASSERT_EQ(passed.size(), 1u) << "replay says so when it passes the gap";
  EXPECT_EQ(passed[0].Drop.First, mark.First);
  EXPECT_TRUE(replay.Notes(mb::ReplayNote::Kind::Dropped).empty());
}

TEST(RecordingDrops, TheRunsLastImagesDroppedAreMarkedAtTheEnd) {
  Session session(TypicalRanges(), kSmallQueue);
  for (std::uint64_t call = 1; call <= 30; ++call) session.Record(call, call * 100, MovingImage(call));
  ASSERT_GT(session.recorder.DroppedImages(), 0u);
  const std::vector<std::uint8_t> bytes = session.Finish();  // no call after the gap
  const mb::Recording recording = mb::ReadRecording(bytes);
  ASSERT_EQ(recording.Refusal, "");
  EXPECT_EQ(recording.DamagedStretches, 0u);
  ASSERT_EQ(recording.Drops.size(), 1u);
  EXPECT_EQ(recording.Drops[0].Last, 30u);
  EXPECT_EQ(recording.Drops[0].Images, session.recorder.DroppedImages());
  const std::vector<RecordSeen> records = Records(bytes);
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[records.size() - 2].Event, mb::RecordEvent::Dropped) << "after the last image, before the end";
  EXPECT_EQ(recording.LastCall(), 30u);
  Replay replay(bytes);
  replay.AtCall(recording.Drops[0].First - 1);
  EXPECT_TRUE(replay.Notes(mb::ReplayNote::Kind::Dropped).empty());
  replay.AtCall(recording.Drops[0].First);
  EXPECT_EQ(replay.Notes(mb::ReplayNote::Kind::Dropped).size(), 1u) << "replay says so when it reaches the gap";
}

// A disk that takes no bytes until the test lets it.
class GatedFile : public mb::RecordingFile {
 public:
  bool Write(const std::uint8_t* data, std::size_t size) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++writesWaiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    bytes.insert(bytes.end(), data, data + size);
    return true;
  }
  void WaitForAWrite() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return writesWaiting_ > 0; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  std::vector<std::uint8_t> bytes;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int writesWaiting_ = 0;
  bool open_ = false;
};

TEST(RecordingDrops, AWriterStuckOnASlowDiskNeverHoldsUpEntry36) {
  GatedFile disk;
  mb::RecordQueue queue(4096);
  mb::ImageRecorder recorder(queue, TypicalRanges(), ostrel::kPlcImageSize);
  mb::RecordingWriter writer(queue, disk, 1u << 30);
  std::vector<std::string> notes;
  std::atomic<bool> stop{false};
  std::thread writerThread([&] {
    writer.Begin(Header(TypicalRanges()), notes);  // stuck here until the disk opens
    while (!stop.load()) {
      writer.Pump(notes);
      std::this_thread::yield();
    }
    writer.Finish(mb::EndReason::RunEnded, recorder.LastCall(), recorder.LastMicros(), notes, recorder.OpenGap());
  });
  disk.WaitForAWrite();
  // Every call returns while the writer cannot write a byte.
  constexpr std::uint64_t kCallsWhileStuck = 2000;
  for (std::uint64_t call = 1; call <= kCallsWhileStuck; ++call) recorder.Record(call, call * 10, MovingImage(call).data());
  const std::uint64_t droppedWhileStuck = recorder.DroppedImages();
  EXPECT_GT(droppedWhileStuck, kCallsWhileStuck / 2);
  disk.Open();
  for (std::uint64_t call = kCallsWhileStuck + 1; call <= kCallsWhileStuck + 10; ++call) {
    recorder.Record(call, call * 10, MovingImage(call).data());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  stop = true;
  writerThread.join();

  const mb::Recording recording = mb::ReadRecording(disk.bytes);
  ASSERT_EQ(recording.Refusal, "");
  EXPECT_EQ(recording.DamagedStretches, 0u);
  EXPECT_EQ(recording.DroppedImages, recorder.DroppedImages()) << "every dropped image is marked";
  EXPECT_EQ(recording.ImageRecords + recording.DroppedImages, kCallsWhileStuck + 10)
      << "every call is either recorded or marked";
  Replay replay(disk.bytes);
  const std::uint64_t last = kCallsWhileStuck + 10;
  EXPECT_EQ(replay.AtCall(last), Filled(MovingImage(last), TypicalRanges()));
}

TEST(RecordingLimit, ReachingTheLimitEndsRecordingWithAnEndRecordAndStopsQueueing) {
  constexpr std::uint64_t kLimit = 2000;
  Session session(TypicalRanges(), 1u << 20, kLimit);
  for (std::uint64_t call = 1; call <= 500; ++call) {
    session.Record(call, call * 100, MovingImage(call));
    session.writer.Pump(session.notes);
  }
  EXPECT_TRUE(session.writer.Ended());
  EXPECT_TRUE(session.queue.Closed()) << "entry 36 queues nothing more";
  ASSERT_EQ(session.notes.size(), 1u);
  EXPECT_EQ(session.notes[0].find("recording ended at "), 0u) << session.notes[0];
  EXPECT_NE(session.notes[0].find("the run goes on"), std::string::npos);
  const std::vector<std::uint8_t> bytes = session.Finish();
  EXPECT_LE(bytes.size(), kLimit);
  const mb::Recording recording = mb::ReadRecording(bytes);
  ASSERT_EQ(recording.Refusal, "");
  EXPECT_EQ(recording.DamagedStretches, 0u);
  ASSERT_TRUE(recording.Closed);
  EXPECT_EQ(recording.End.Reason, mb::EndReason::SizeLimit);
  EXPECT_EQ(recording.End.Call, recording.LastImageCall) << "the recording covers what it wrote";
}

class FailingFile : public mb::RecordingFile {
 public:
  int writesLeft = 1;
  bool Write(const std::uint8_t*, std::size_t) override { return writesLeft-- > 0; }
};

TEST(RecordingLimit, AFileThatCannotBeWrittenEndsRecording) {
  FailingFile file;
  mb::RecordQueue queue(1u << 16);
  mb::ImageRecorder recorder(queue, TypicalRanges(), ostrel::kPlcImageSize);
  mb::RecordingWriter writer(queue, file, 1u << 30);
  std::vector<std::string> notes;
  ASSERT_TRUE(writer.Begin(Header(TypicalRanges()), notes));
  recorder.Record(1, 0, MovingImage(1).data());
  writer.Pump(notes);
  EXPECT_TRUE(writer.Ended());
  EXPECT_TRUE(queue.Closed());
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], "recording ended: the file could not be written; the run goes on unrecorded");
}

}  // namespace
