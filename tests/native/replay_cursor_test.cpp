// The two replay clocks: Calls gives the k-th call the image of the
// recording's k-th call, Time the image current at that time since the first
// call; past the end the last image stays and the end is said once; an
// earlier call or time (a new run) starts again from the beginning.
#include "replay_cursor.h"

#include <gtest/gtest.h>

#include "crc32.h"
#include "recording_fixture.h"

namespace mb = ostrel::bridge;
using namespace recording_fixture;

namespace {

// Byte 0 holds the value; records at calls 1, 2, 5 (3 and 4 unchanged) and
// times 0, 10000, 25000 us; the run's last call is 7 at 40000 us.
std::vector<std::uint8_t> StepRecording() {
  Session session;
  Image image = EmptyImage();
  const struct {
    std::uint64_t call, micros;
    std::uint8_t value;
  } calls[] = {{1, 0, 11}, {2, 10000, 22}, {3, 15000, 22}, {4, 20000, 22}, {5, 25000, 55}, {6, 30000, 55}, {7, 40000, 55}};
  for (const auto& call : calls) {
    image[0] = call.value;
    session.Record(call.call, call.micros, image);
  }
  return session.Finish();
}

TEST(ReplayCursor, CallsGivesEachCallTheImageOfTheRecordingsSameCall) {
  Replay replay(StepRecording());
  ASSERT_EQ(replay.cursor.Refusal(), "");
  mb::ReplayCursor& cursor = replay.cursor;
  const std::uint8_t expected[] = {11, 22, 22, 22, 55, 55, 55};
  for (std::uint64_t call = 1; call <= 7; ++call) {
    EXPECT_EQ(cursor.AtCall(call)[0], expected[call - 1]) << "call " << call;
    EXPECT_FALSE(cursor.TakeEnded()) << "call " << call << " is inside the recording";
  }
  EXPECT_EQ(cursor.AtCall(8)[0], 55) << "past the end the last image stays";
  EXPECT_TRUE(cursor.TakeEnded());
  EXPECT_EQ(cursor.AtCall(9)[0], 55);
  EXPECT_FALSE(cursor.TakeEnded()) << "the end is said once";
}

TEST(ReplayCursor, TimeGivesTheImageCurrentAtThatTime) {
  Replay replay(StepRecording());
  mb::ReplayCursor& cursor = replay.cursor;
  const struct {
    std::uint64_t micros;
    std::uint8_t value;
  } cases[] = {{0, 11}, {9999, 11}, {10000, 22}, {24999, 22}, {25000, 55}, {40000, 55}};
  for (const auto& at : cases) {
    EXPECT_EQ(cursor.AtMicros(at.micros)[0], at.value) << at.micros << " us";
    EXPECT_FALSE(cursor.TakeEnded());
  }
  EXPECT_EQ(cursor.AtMicros(40001)[0], 55);
  EXPECT_TRUE(cursor.TakeEnded());
  EXPECT_FALSE(cursor.TakeEnded());
}

TEST(ReplayCursor, AnEarlierCallStartsTheReplayAgain) {
  Replay replay(StepRecording());
  mb::ReplayCursor& cursor = replay.cursor;
  cursor.AtCall(8);
  EXPECT_TRUE(cursor.TakeEnded());
  EXPECT_EQ(cursor.AtCall(1)[0], 11) << "a new run begins at the recording's first image";
  EXPECT_EQ(cursor.AtCall(2)[0], 22);
  cursor.AtCall(8);
  EXPECT_TRUE(cursor.TakeEnded()) << "and its end is said again";
}

TEST(ReplayCursor, ACallBeyondSkippedCallsAppliesEveryRecordBetween) {
  Session session;
  Image image = EmptyImage();
  for (std::uint64_t call = 1; call <= 20; ++call) {
    image[call] = static_cast<std::uint8_t>(call);  // each call changes a byte of its own
    session.Record(call, call, image);
  }
  Replay replay(session.Finish());
  EXPECT_EQ(replay.AtCall(20), image) << "a host whose steps call entry 36 less often";
}

// A recording never closed (the host killed): the replay gives everything
// up to its last image, then says it ended, and that it was never closed.
TEST(ReplayCursor, ARecordingNeverClosedEndsAtItsLastImageAndSaysSo) {
  std::vector<std::uint8_t> bytes = StepRecording();
  const std::vector<RecordSeen> records = Records(bytes);
  ASSERT_EQ(records.back().Event, mb::RecordEvent::End);
  mb::RecordingEnd end;
  mb::MemorySource whole(bytes);
  ASSERT_TRUE(mb::ReadClosingRecord(whole, end)) << "a closed file's span from its tail alone";
  EXPECT_EQ(end.Call, 7u);
  EXPECT_EQ(end.Micros, 40000u);
  bytes.resize(bytes.size() - 8 - 6);  // the end record: its frame, kind, reason, call 7 and 40000 us (3 bytes)
  ASSERT_EQ(Records(bytes).back().Event, mb::RecordEvent::Image) << "cut between records";
  Replay replay(bytes);
  EXPECT_EQ(replay.AtCall(5)[0], 55);
  EXPECT_FALSE(replay.cursor.TakeEnded());
  replay.AtCall(6);
  EXPECT_TRUE(replay.cursor.TakeEnded()) << "past its last image (call 5), not the run's last call (7)";
  EXPECT_FALSE(replay.cursor.Closed());
  EXPECT_EQ(replay.cursor.LastCall(), 5u);
  EXPECT_FALSE(mb::ReadRecording(bytes).Closed);
  mb::MemorySource cut(bytes);
  EXPECT_FALSE(mb::ReadClosingRecord(cut, end));
  EXPECT_TRUE(replay.cursor.HoldsAnImage());
  Replay headerOnly(mb::EncodeHeader(Header(TypicalRanges())));
  EXPECT_FALSE(headerOnly.cursor.HoldsAnImage());
}

// The host paused after call 6 (calls 5 and 6 changed nothing) and was then
// killed: the file ends with image 4 and the pause, no end record. Like the
// summary, each clock ends past the last image (call 4, 30000 us), once, and
// tells the pause only when it goes past it; the pause ahead used to hide
// that no image follows, so the end came only past the pause.
TEST(ReplayCursor, APauseAfterTheLastImageOfAnUnclosedRecordingDoesNotMoveItsEnd) {
  Session session;
  for (std::uint64_t call = 1; call <= 6; ++call)
    session.Record(call, (call - 1) * 10000, MovingImage(call <= 4 ? call : 4));
  session.recorder.NotePause();
  session.writer.Pump(session.notes);
  const std::vector<std::uint8_t> bytes = session.file.bytes;
  ASSERT_EQ(Records(bytes).back().Event, mb::RecordEvent::Pause);
  const mb::Recording recording = mb::ReadRecording(bytes);
  ASSERT_FALSE(recording.Closed);
  ASSERT_EQ(recording.LastCall(), 4u);
  ASSERT_EQ(recording.LastMicros(), 30000u);
  const Image last = Filled(MovingImage(4), TypicalRanges());
  const struct {
    mb::ReplayClock clock;
    std::uint64_t last, pastPause;  // in the clock's unit
  } clocks[] = {{mb::ReplayClock::Calls, 4, 7}, {mb::ReplayClock::Time, 30000, 50001}};
  for (const auto& clock : clocks) {
    Replay replay(bytes);
    const auto at = [&](std::uint64_t point) {
      const std::uint8_t* image = replay.cursor.At(clock.clock, point, point);
      return Image(image, image + ostrel::kPlcImageSize);
    };
    EXPECT_EQ(at(clock.last), last);
    EXPECT_FALSE(replay.cursor.TakeEnded()) << "the last image is inside the recording";
    EXPECT_EQ(at(clock.last + 1), last);
    EXPECT_TRUE(replay.cursor.TakeEnded()) << "past the last image, with the pause still ahead";
    EXPECT_EQ(replay.cursor.LastCall(), recording.LastCall());
    EXPECT_EQ(replay.cursor.LastMicros(), recording.LastMicros());
    EXPECT_TRUE(replay.Notes(mb::ReplayNote::Kind::Paused).empty()) << "not passed yet";
    EXPECT_EQ(at(clock.pastPause), last);
    EXPECT_FALSE(replay.cursor.TakeEnded()) << "the end is said once";
    const std::vector<mb::ReplayNote> pauses = replay.Notes(mb::ReplayNote::Kind::Paused);
    ASSERT_EQ(pauses.size(), 1u);
    EXPECT_EQ(pauses[0].At.Call, 6u);
    EXPECT_EQ(pauses[0].At.Micros, 50000u);
  }
}

// Calls far past the end: nothing more is read, the last image stays.
TEST(ReplayCursor, CallsFarPastTheEndKeepTheLastImage) {
  for (const mb::ReplayClock clock : {mb::ReplayClock::Calls, mb::ReplayClock::Time}) {
    Replay replay(StepRecording());
    int ends = 0;
    for (std::uint64_t k = 1; k <= 1000; ++k) {
      EXPECT_EQ(replay.cursor.At(clock, k * 1000, k * 1000000)[0], 55) << k;
      ends += replay.cursor.TakeEnded() ? 1 : 0;
    }
    EXPECT_EQ(ends, 1);
  }
}

// A pause record (the host stopped stepping and went on): calls go on
// counting and time jumps; the replay tells it when it goes past.
TEST(ReplayCursor, APauseRecordIsReadAndToldWhenPassed) {
  std::vector<std::uint8_t> bytes = mb::EncodeHeader(Header(TypicalRanges()));
  const auto frame = [&bytes](std::vector<std::uint8_t> body) {
    const std::size_t start = bytes.size();
    mb::PutU32(bytes, static_cast<std::uint32_t>(body.size()));
    bytes.insert(bytes.end(), body.begin(), body.end());
    mb::PutU32(bytes, mb::Crc32(bytes.data() + start, body.size() + 4));
  };
  frame({1, 1, 0, 0, 1, 11});          // image: call 1, 0 us, byte 0 = 11
  frame({5, 3, 0xA0, 0x1F});           // pause after call 3 at 4000 us
  frame({1, 3, 0xC0, 0x84, 0x3D, 0, 1, 22});  // image: call 4 at 1000000 us
  frame({3, 1, 4, 0xC0, 0x84, 0x3D});  // end: call 4 at 1000000 us
  const mb::Recording recording = mb::ReadRecording(bytes);
  ASSERT_EQ(recording.Refusal, "");
  EXPECT_EQ(recording.DamagedStretches, 0u);
  EXPECT_EQ(recording.Pauses, 1u);
  EXPECT_EQ(recording.PausesAt.at(0).Call, 3u);
  Replay replay(bytes);
  EXPECT_EQ(replay.AtCall(3)[0], 11);
  EXPECT_TRUE(replay.Notes(mb::ReplayNote::Kind::Paused).empty());
  EXPECT_EQ(replay.AtCall(4)[0], 22);
  EXPECT_EQ(replay.Notes(mb::ReplayNote::Kind::Paused).size(), 1u);
  Replay time(bytes);
  EXPECT_EQ(time.AtMicros(500000)[0], 11);
  EXPECT_EQ(time.Notes(mb::ReplayNote::Kind::Paused).size(), 1u) << "past the pause's time";
  EXPECT_EQ(time.AtMicros(1000000)[0], 22);
}

}  // namespace
