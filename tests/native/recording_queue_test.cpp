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

// The heap's bytes, with the largest commit asked for noted.
class CountingMemory : public mb::RingMemory {
 public:
  std::uint8_t* Reserve(std::size_t bytes) override {
    reserved = bytes;
    return new std::uint8_t[bytes];
  }
  bool Commit(std::uint8_t*, std::size_t bytes) override {
    EXPECT_LE(bytes, reserved) << "never past the budget";
    if (bytes > committed) committed = bytes;
    return true;
  }
  void Release(std::uint8_t* base) override { delete[] base; }
  std::size_t reserved = 0;
  std::atomic<std::size_t> committed{0};
};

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

TEST(RecordQueueMemory, AQueueThatKeepsUpCommitsItsFirstMiBOnly) {
  CountingMemory memory;
  mb::RecordQueue queue(256u << 20, &memory);
  std::vector<std::uint8_t> frame;
  for (std::uint32_t k = 0; k < 20000; ++k) {  // about 30 MB through the queue
    ASSERT_TRUE(PutRecord(queue, k));
    ASSERT_TRUE(queue.Take(frame));
    ASSERT_TRUE(IsRecord(frame, k));
  }
  EXPECT_EQ(memory.committed.load(), mb::RecordQueue::kFirstCommitBytes);
}

TEST(RecordQueueMemory, AFillingQueueGrowsToItsBudgetAndNoFurtherKeepingEveryRecordInOrder) {
  constexpr std::size_t kBudget = 8u << 20;
  CountingMemory memory;
  mb::RecordQueue queue(kBudget, &memory);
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
  EXPECT_EQ(memory.committed.load(), kBudget);
  EXPECT_GT(put, kBudget / 1500) << "the whole budget was used";
}

TEST(RecordQueueMemory, ProducerAndConsumerOnTwoThreadsAgreeWhileTheRingGrows) {
  CountingMemory memory;
  mb::RecordQueue queue(16u << 20, &memory);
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
  const mb::Recording recording = mb::ReadRecording(session.Finish());
  ASSERT_EQ(recording.Refusal, "");
  ASSERT_EQ(recording.Drops.size(), 1u);
  const mb::DropMark& mark = recording.Drops[0];
  EXPECT_EQ(mark.Images, dropped);
  EXPECT_EQ(mark.LastCall, 30u);
  EXPECT_EQ(mark.FirstCall, 31 - dropped);
  EXPECT_EQ(recording.Images.back().Call, 31u);
  EXPECT_EQ(mark.Before, recording.Images.size() - 1) << "the mark stands right before the image after the gap";
  ASSERT_EQ(session.notes.size(), 1u) << session.notes[0] << "|" << session.notes.back();
  EXPECT_EQ(session.notes[0], "recording: " + std::to_string(dropped) + " images dropped (calls " +
                                  std::to_string(mark.FirstCall) +
                                  "..30): the file was not written fast enough; the recording marks the gap");
  mb::ReplayCursor cursor(recording);
  EXPECT_EQ(Image(cursor.AtCall(31), cursor.AtCall(31) + ostrel::kPlcImageSize),
            Filled(MovingImage(31), TypicalRanges()));
  EXPECT_EQ(cursor.TakeDropPassed(), &recording.Drops[0]) << "replay says so when it passes the gap";
  EXPECT_EQ(cursor.TakeDropPassed(), nullptr);
}

TEST(RecordingDrops, TheRunsLastImagesDroppedAreMarkedAtTheEnd) {
  Session session(TypicalRanges(), kSmallQueue);
  for (std::uint64_t call = 1; call <= 30; ++call) session.Record(call, call * 100, MovingImage(call));
  ASSERT_GT(session.recorder.DroppedImages(), 0u);
  const mb::Recording recording = mb::ReadRecording(session.Finish());  // no call after the gap
  ASSERT_EQ(recording.Refusal, "");
  EXPECT_EQ(recording.Damage, "");
  ASSERT_EQ(recording.Drops.size(), 1u);
  EXPECT_EQ(recording.Drops[0].LastCall, 30u);
  EXPECT_EQ(recording.Drops[0].Images, session.recorder.DroppedImages());
  EXPECT_EQ(recording.Drops[0].Before, recording.Images.size()) << "after the last image";
  EXPECT_EQ(recording.LastCall(), 30u);
  mb::ReplayCursor cursor(recording);
  cursor.AtCall(recording.Drops[0].FirstCall - 1);
  EXPECT_EQ(cursor.TakeDropPassed(), nullptr);
  cursor.AtCall(recording.Drops[0].FirstCall);
  EXPECT_EQ(cursor.TakeDropPassed(), &recording.Drops[0]) << "replay says so when it reaches the gap";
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
  EXPECT_EQ(recording.Damage, "");
  std::uint64_t marked = 0;
  for (const mb::DropMark& mark : recording.Drops) marked += mark.Images;
  EXPECT_EQ(marked, recorder.DroppedImages()) << "every dropped image is marked";
  EXPECT_EQ(recording.Images.size() + marked, kCallsWhileStuck + 10) << "every call is either recorded or marked";
  mb::ReplayCursor cursor(recording);
  const std::uint64_t last = kCallsWhileStuck + 10;
  EXPECT_EQ(Image(cursor.AtCall(last), cursor.AtCall(last) + ostrel::kPlcImageSize),
            Filled(MovingImage(last), TypicalRanges()));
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
  EXPECT_EQ(recording.Damage, "");
  ASSERT_TRUE(recording.Closed);
  EXPECT_EQ(recording.End.Reason, mb::EndReason::SizeLimit);
  EXPECT_EQ(recording.End.Call, recording.Images.back().Call) << "the recording covers what it wrote";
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
