// The recording file end to end in memory: what entry 36 handed out comes
// back byte for byte within the filled ranges; damage at any point gives
// everything before it and says where it stopped; files that are no
// recording of this kind are refused with the reason.
#include <gtest/gtest.h>

#include "crc32.h"
#include "recording_fixture.h"
#include "replay_cursor.h"

namespace mb = ostrel::bridge;
using namespace recording_fixture;

namespace {

constexpr std::uint64_t kCalls = 40;
constexpr std::uint64_t kMicrosPerCall = 10000;

std::vector<std::uint8_t> MovingRecording() {
  Session session;
  for (std::uint64_t call = 1; call <= kCalls; ++call) session.Record(call, (call - 1) * kMicrosPerCall, MovingImage(call));
  return session.Finish();
}

// Where each record begins, and where the file ends.
std::vector<std::size_t> RecordStarts(const std::vector<std::uint8_t>& bytes) {
  const std::size_t headerEnd = 22 + mb::GetU32(bytes.data() + 18);
  std::vector<std::size_t> starts;
  for (std::size_t at = headerEnd; at < bytes.size(); at += 8 + mb::GetU32(bytes.data() + at)) starts.push_back(at);
  starts.push_back(bytes.size());
  return starts;
}

TEST(Crc32, MatchesTheCheckValueOfTheZipCrc) {
  const std::string check = "123456789";
  EXPECT_EQ(mb::Crc32(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()), 0xCBF43926u);
}

TEST(NormalizeRanges, SortsJoinsAndCutsToTheImage) {
  const std::vector<mb::ByteRange> ranges =
      mb::NormalizeRanges({{1000, 16}, {0, 10}, {10, 5}, {4, 2}, {65530, 100}, {70000, 4}, {300, 0}}, 65536);
  const std::vector<mb::ByteRange> expected = {{0, 15}, {1000, 16}, {65530, 6}};
  EXPECT_EQ(ranges, expected);
}

TEST(RecordingRoundTrip, EveryCallReplaysTheFilledBytesOfItsImage) {
  const mb::Recording recording = mb::ReadRecording(MovingRecording());
  ASSERT_EQ(recording.Refusal, "");
  EXPECT_EQ(recording.Damage, "");
  EXPECT_TRUE(recording.Closed);
  EXPECT_EQ(recording.End.Reason, mb::EndReason::RunEnded);
  EXPECT_EQ(recording.LastCall(), kCalls);
  EXPECT_EQ(recording.LastMicros(), (kCalls - 1) * kMicrosPerCall);
  EXPECT_EQ(recording.Header.IniText, "[Bridge]\r\nRecord=plant.rec\r\n");
  EXPECT_EQ(recording.Header.Began, "2026-12-24 11:00:00 UTC");
  EXPECT_EQ(recording.Header.Ranges, TypicalRanges());
  mb::ReplayCursor cursor(recording);
  for (std::uint64_t call = 1; call <= kCalls; ++call) {
    const std::uint8_t* image = cursor.AtCall(call);
    ASSERT_EQ(Image(image, image + ostrel::kPlcImageSize), Filled(MovingImage(call), TypicalRanges()))
        << "call " << call;
  }
}

TEST(RecordingRoundTrip, AnUnchangedImageWritesNoRecordButStillReplays) {
  Session session;
  const Image still = MovingImage(1);
  for (std::uint64_t call = 1; call <= 5; ++call) session.Record(call, call * 10, still);
  session.Record(6, 60, MovingImage(6));
  const mb::Recording recording = mb::ReadRecording(session.Finish());
  ASSERT_EQ(recording.Refusal, "");
  ASSERT_EQ(recording.Images.size(), 2u) << "the first call and the one that changed";
  EXPECT_EQ(recording.Images[1].Call, 6u);
  mb::ReplayCursor cursor(recording);
  EXPECT_EQ(cursor.AtCall(4)[0], still[0]);
  EXPECT_EQ(cursor.AtCall(6)[0], MovingImage(6)[0]);
}

TEST(RecordingRoundTrip, OnlyTheChangedRunsAreStored) {
  Session session({{0, 4096}});
  Image image = EmptyImage();
  session.Record(1, 0, image);
  image[10] = 1;
  image[12] = 2;  // two bytes apart: one run with the equal byte between
  image[3000] = 3;
  session.Record(2, 10, image);
  const mb::Recording recording = mb::ReadRecording(session.Finish());
  ASSERT_EQ(recording.Refusal, "");
  EXPECT_EQ(recording.Runs, 2u);
  EXPECT_EQ(recording.ChangedBytes, 3u) << "the equal byte inside the run is stored, not counted as changed";
  EXPECT_LT(recording.Bytes.size(), 200u) << "nothing of the 4096 unchanged bytes is stored";
}

TEST(RecordingDamage, ACutAtAnyByteOfTheLastThreeRecordsKeepsEverythingBefore) {
  const std::vector<std::uint8_t> whole = MovingRecording();
  const std::vector<std::size_t> starts = RecordStarts(whole);
  const mb::Recording full = mb::ReadRecording(whole);
  ASSERT_GE(starts.size(), 4u);
  for (std::size_t record = starts.size() - 4; record + 1 < starts.size(); ++record) {
    for (std::size_t cut = starts[record]; cut < starts[record + 1]; ++cut) {
      const mb::Recording read = mb::ReadRecording(std::vector<std::uint8_t>(whole.begin(), whole.begin() + cut));
      ASSERT_EQ(read.Refusal, "") << "cut at " << cut;
      EXPECT_FALSE(read.Closed);
      EXPECT_EQ(read.SoundBytes, starts[record]);
      if (cut == starts[record]) {
        EXPECT_EQ(read.Damage, "") << "a cut between records is no damage, only an open end";
      } else {
        EXPECT_EQ(read.Damage, "a record cut short at byte " + std::to_string(starts[record])) << "cut at " << cut;
      }
      // Every image before the cut replays as the whole recording has it.
      const std::size_t sound = read.Images.size();
      ASSERT_GE(sound, 1u);
      mb::ReplayCursor cut_cursor(read);
      mb::ReplayCursor whole_cursor(full);
      const std::uint64_t lastSound = read.Images.back().Call;
      EXPECT_EQ(0, std::memcmp(cut_cursor.AtCall(lastSound), whole_cursor.AtCall(lastSound), ostrel::kPlcImageSize));
      EXPECT_EQ(0, std::memcmp(cut_cursor.AtCall(kCalls), whole_cursor.AtCall(lastSound), ostrel::kPlcImageSize))
          << "after the damage the last sound image stays";
    }
  }
}

TEST(RecordingDamage, OneFlippedBitInARecordStopsReadingThere) {
  const std::vector<std::uint8_t> whole = MovingRecording();
  const std::vector<std::size_t> starts = RecordStarts(whole);
  const std::size_t record = starts.size() / 2;
  for (std::size_t at = starts[record]; at < starts[record + 1]; ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      std::vector<std::uint8_t> bytes = whole;
      bytes[at] ^= static_cast<std::uint8_t>(1u << bit);
      const mb::Recording read = mb::ReadRecording(bytes);
      ASSERT_EQ(read.Refusal, "");
      EXPECT_EQ(read.SoundBytes, starts[record]) << "byte " << at << " bit " << bit;
      EXPECT_NE(read.Damage.find("at byte " + std::to_string(starts[record])), std::string::npos) << read.Damage;
      EXPECT_EQ(read.Images.size(), record) << "one image record each before it";
    }
  }
}

struct Refusal {
  const char* what;
  std::vector<std::uint8_t> (*make)();
  const char* reason;
};

std::vector<std::uint8_t> WithHeaderCrc(std::vector<std::uint8_t> bytes) {
  const std::size_t crcAt = 22 + mb::GetU32(bytes.data() + 18) - 4;
  const std::uint32_t crc = mb::Crc32(bytes.data(), crcAt);
  for (int k = 0; k < 4; ++k) bytes[crcAt + k] = static_cast<std::uint8_t>(crc >> (8 * k));
  return bytes;
}

std::vector<std::uint8_t> HeaderOnly() { return mb::EncodeHeader(Header(TypicalRanges())); }

const Refusal kRefusals[] = {
    {"an empty file", [] { return std::vector<std::uint8_t>(); }, "the file is empty"},
    {"a text file",
     [] {
       const std::string text = "step,offset,value\n1,0,5\n";
       return std::vector<std::uint8_t>(text.begin(), text.end());
     },
     "not a recording (no recording's header)"},
    {"the name alone", [] { return std::vector<std::uint8_t>(mb::kRecordingMagic, mb::kRecordingMagic + 10); },
     "cut short inside its header"},
    {"version 2",
     [] {
       std::vector<std::uint8_t> bytes = MovingRecording();
       bytes[16] = 2;
       return bytes;
     },
     "a recording of version 2; this one reads version 1"},
    {"another image size",
     [] {
       std::vector<std::uint8_t> bytes = MovingRecording();
       bytes[23] = 0x20;  // 65536 + 8192
       return WithHeaderCrc(bytes);
     },
     "made for an image of 73728 bytes; this image has 65536"},
    {"a damaged header",
     [] {
       std::vector<std::uint8_t> bytes = MovingRecording();
       bytes[30] ^= 1;
       return bytes;
     },
     "its header is damaged (wrong CRC)"},
    {"a header and no record", HeaderOnly, "it holds no image (nothing was recorded)"},
    {"a header and half a record",
     [] {
       std::vector<std::uint8_t> bytes = MovingRecording();
       bytes.resize(HeaderOnly().size() + 6);
       return bytes;
     },
     "it holds no sound image (a record cut short at byte 90)"},
};

TEST(RecordingRefusal, NamesTheReason) {
  for (const Refusal& refusal : kRefusals) {
    const mb::Recording read = mb::ReadRecording(refusal.make());
    EXPECT_EQ(read.Refusal, refusal.reason) << refusal.what;
    EXPECT_TRUE(read.Images.empty() || read.Refusal.find("image of") != std::string::npos) << refusal.what;
  }
}

}  // namespace

namespace {

// Images whose changes come in runs and gaps of every length around the
// four equal bytes that end a run, so that every way the compare can cut a
// run is met; the replay must give each image's filled bytes exactly.
TEST(RecordingRoundTrip, RunsAndGapsOfEveryLengthReplayExactly) {
  const std::vector<mb::ByteRange> ranges = {{0, 3000}, {3001, 37}, {60000, 5536}};
  Session session(ranges, 1u << 22);
  std::vector<Image> images;
  Image image = EmptyImage();
  std::uint32_t seed = 12345;
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  for (std::uint64_t call = 1; call <= 200; ++call) {
    for (std::size_t at = next() % 16; at < ostrel::kPlcImageSize;) {
      const std::size_t run = 1 + next() % 12, gap = 1 + next() % 9;
      for (std::size_t k = at; k < at + run && k < ostrel::kPlcImageSize; ++k) image[k] = static_cast<std::uint8_t>(image[k] + 1 + next() % 255);
      at += run + gap;
    }
    session.Record(call, call * 10, image);
    images.push_back(image);
    session.writer.Pump(session.notes);
  }
  const mb::Recording recording = mb::ReadRecording(session.Finish());
  ASSERT_EQ(recording.Refusal, "");
  ASSERT_EQ(recording.Damage, "");
  ASSERT_TRUE(recording.Drops.empty());
  mb::ReplayCursor cursor(recording);
  for (std::uint64_t call = 1; call <= 200; ++call) {
    const std::uint8_t* replayed = cursor.AtCall(call);
    ASSERT_EQ(Image(replayed, replayed + ostrel::kPlcImageSize), Filled(images[call - 1], ranges)) << "call " << call;
  }
}

}  // namespace
