// The two replay clocks: Calls gives the k-th call the image of the
// recording's k-th call, Time the image current at that time since the first
// call; past the end the last image stays and the end is said once; an
// earlier call or time (a new run) starts again from the beginning.
#include "replay_cursor.h"

#include <gtest/gtest.h>

#include "recording_fixture.h"

namespace mb = ostrel::bridge;
using namespace recording_fixture;

namespace {

// Byte 0 holds the value; records at calls 1, 2, 5 (3 and 4 unchanged) and
// times 0, 10000, 25000 us; the run's last call is 7 at 40000 us.
mb::Recording StepRecording() {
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
  return mb::ReadRecording(session.Finish());
}

TEST(ReplayCursor, CallsGivesEachCallTheImageOfTheRecordingsSameCall) {
  const mb::Recording recording = StepRecording();
  ASSERT_EQ(recording.Refusal, "");
  mb::ReplayCursor cursor(recording);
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
  const mb::Recording recording = StepRecording();
  mb::ReplayCursor cursor(recording);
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
  const mb::Recording recording = StepRecording();
  mb::ReplayCursor cursor(recording);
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
  const mb::Recording recording = mb::ReadRecording(session.Finish());
  mb::ReplayCursor cursor(recording);
  const std::uint8_t* replayed = cursor.AtCall(20);
  EXPECT_EQ(Image(replayed, replayed + ostrel::kPlcImageSize), image) << "a host whose steps call entry 36 less often";
}

}  // namespace
