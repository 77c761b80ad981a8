// The recording file end to end in memory: what entry 36 handed out comes
// back byte for byte within the filled ranges; damage at any point gives
// everything before it and says where it stopped (version 1) or costs only
// the records up to the next key image (version 2); files that are no
// recording of this kind are refused with the reason.
#include <gtest/gtest.h>

#include "crc32.h"
#include "recording_fixture.h"

namespace mb = ostrel::bridge;
using namespace recording_fixture;

namespace {

constexpr std::uint64_t kCalls = 40;
constexpr std::uint64_t kMicrosPerCall = 10000;

std::vector<std::uint8_t> MovingRecording(std::uint16_t version = mb::kRecordingVersion) {
  Session session(TypicalRanges(), 1u << 20, 1u << 30, version);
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
  const std::vector<std::uint8_t> bytes = MovingRecording();
  const mb::Recording recording = mb::ReadRecording(bytes);
  ASSERT_EQ(recording.Refusal, "");
  EXPECT_EQ(recording.DamagedStretches, 0u);
  EXPECT_TRUE(recording.Closed);
  EXPECT_EQ(recording.Header.Version, 2);
  EXPECT_EQ(recording.End.Reason, mb::EndReason::RunEnded);
  EXPECT_EQ(recording.LastCall(), kCalls);
  EXPECT_EQ(recording.LastMicros(), (kCalls - 1) * kMicrosPerCall);
  EXPECT_EQ(recording.FileBytes, bytes.size());
  EXPECT_EQ(recording.Header.IniText, "[Bridge]\r\nRecord=plant.rec\r\n");
  EXPECT_EQ(recording.Header.Began, "2026-12-24 11:00:00 UTC");
  EXPECT_EQ(recording.Header.Ranges, TypicalRanges());
  Replay replay(bytes);
  for (std::uint64_t call = 1; call <= kCalls; ++call)
    ASSERT_EQ(replay.AtCall(call), Filled(MovingImage(call), TypicalRanges())) << "call " << call;
}

TEST(RecordingRoundTrip, AnUnchangedImageWritesNoRecordButStillReplays) {
  Session session;
  const Image still = MovingImage(1);
  for (std::uint64_t call = 1; call <= 5; ++call) session.Record(call, call * 10, still);
  session.Record(6, 60, MovingImage(6));
  const std::vector<std::uint8_t> bytes = session.Finish();
  EXPECT_EQ(ImageCalls(bytes), (std::vector<std::uint64_t>{1, 6})) << "the first call and the one that changed";
  Replay replay(bytes);
  EXPECT_EQ(replay.AtCall(4)[0], still[0]);
  EXPECT_EQ(replay.AtCall(6)[0], MovingImage(6)[0]);
}

TEST(RecordingRoundTrip, OnlyTheChangedRunsAreStored) {
  Session session({{0, 4096}});
  Image image = EmptyImage();
  session.Record(1, 0, image);
  image[10] = 1;
  image[12] = 2;  // two bytes apart: one run with the equal byte between
  image[3000] = 3;
  session.Record(2, 10, image);
  const std::vector<std::uint8_t> bytes = session.Finish();
  const mb::Recording recording = mb::ReadRecording(bytes);
  ASSERT_EQ(recording.Refusal, "");
  EXPECT_EQ(recording.Runs, 2u);
  EXPECT_EQ(recording.ChangedBytes, 3u) << "the equal byte inside the run is stored, not counted as changed";
  EXPECT_LT(bytes.size(), 200u) << "nothing of the 4096 unchanged bytes is stored";
}

// An ini text larger than the reader's window: the header is read apart, and
// the records after it replay.
TEST(RecordingRoundTrip, AHeaderLargerThanTheReadersWindowReads) {
  MemoryFile file;
  mb::RecordQueue queue(1u << 16);
  mb::ImageRecorder recorder(queue, TypicalRanges(), ostrel::kPlcImageSize);
  mb::RecordingWriter writer(queue, file, 1u << 30);
  mb::RecordingHeader header = Header(TypicalRanges());
  header.IniText = std::string(mb::RecordReader::kWindowBytes + 1000, ';');
  std::vector<std::string> notes;
  ASSERT_TRUE(writer.Begin(header, notes));
  for (std::uint64_t call = 1; call <= 3; ++call) recorder.Record(call, call * 10, MovingImage(call).data());
  writer.Finish(mb::EndReason::RunEnded, 3, 30, notes);
  const mb::Recording recording = mb::ReadRecording(file.bytes);
  ASSERT_EQ(recording.Refusal, "");
  EXPECT_EQ(recording.Header.IniText, header.IniText);
  EXPECT_EQ(recording.ImageRecords, 3u);
  EXPECT_TRUE(recording.Closed);
  Replay replay(file.bytes);
  EXPECT_EQ(replay.AtCall(2), Filled(MovingImage(2), TypicalRanges()));
}

// Version 1 (no key records) reads as it always did: the first damage ends it.
TEST(RecordingDamage, ACutAtAnyByteOfTheLastThreeRecordsKeepsEverythingBefore) {
  for (const std::uint16_t version : {1, 2}) {
    const std::vector<std::uint8_t> whole = MovingRecording(version);
    const std::vector<std::size_t> starts = RecordStarts(whole);
    ASSERT_GE(starts.size(), 4u);
    for (std::size_t record = starts.size() - 4; record + 1 < starts.size(); ++record) {
      for (std::size_t cut = starts[record]; cut < starts[record + 1]; ++cut) {
        const std::vector<std::uint8_t> bytes(whole.begin(), whole.begin() + cut);
        const mb::Recording read = mb::ReadRecording(bytes);
        ASSERT_EQ(read.Refusal, "") << "cut at " << cut;
        EXPECT_FALSE(read.Closed);
        if (cut == starts[record]) {
          EXPECT_EQ(read.DamagedStretches, 0u) << "a cut between records is no damage, only an open end";
        } else {
          ASSERT_EQ(read.DamagedStretches, 1u) << "cut at " << cut;
          EXPECT_STREQ(read.Damage[0].Reason, "a record cut short");
          EXPECT_EQ(read.Damage[0].FromByte, starts[record]);
          EXPECT_EQ(read.Damage[0].ToByte, cut) << "to the file's end";
          EXPECT_FALSE(read.Damage[0].Resumed);
        }
        // Every image before the cut replays as the whole recording has it.
        Replay cutReplay(bytes);
        Replay wholeReplay(whole);
        const std::uint64_t lastSound = read.LastImageCall;
        ASSERT_GE(lastSound, 1u);
        EXPECT_EQ(cutReplay.AtCall(lastSound), wholeReplay.AtCall(lastSound));
        EXPECT_EQ(cutReplay.AtCall(kCalls), wholeReplay.AtCall(lastSound)) << "after the damage the last sound image stays";
      }
    }
  }
}

TEST(RecordingDamage, OneFlippedBitInAVersionOneRecordStopsReadingThere) {
  const std::vector<std::uint8_t> whole = MovingRecording(1);
  const std::vector<std::size_t> starts = RecordStarts(whole);
  const std::size_t record = starts.size() / 2;
  for (std::size_t at = starts[record]; at < starts[record + 1]; ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      std::vector<std::uint8_t> bytes = whole;
      bytes[at] ^= static_cast<std::uint8_t>(1u << bit);
      const mb::Recording read = mb::ReadRecording(bytes);
      ASSERT_EQ(read.Refusal, "");
      ASSERT_EQ(read.DamagedStretches, 1u) << "byte " << at << " bit " << bit;
      EXPECT_EQ(read.Damage[0].FromByte, starts[record]) << "byte " << at << " bit " << bit;
      EXPECT_EQ(read.Damage[0].ToByte, whole.size()) << "the rest of a version-1 file is lost";
      EXPECT_EQ(read.ImageRecords, record) << "one image record each before it";
    }
  }
}

// A long recording, written the way the bridge writes it, with key images
// every so often: calls 1..kLongCalls, 10 ms apart, the moving image.
constexpr std::uint64_t kLongCalls = 30000;
constexpr std::uint64_t kLongMicrosPerCall = 10000;

std::vector<std::uint8_t> LongRecording() {
  Session session(TypicalRanges(), 1u << 20, 1u << 30);
  for (std::uint64_t call = 1; call <= kLongCalls; ++call) {
    session.Record(call, (call - 1) * kLongMicrosPerCall, MovingImage(call));
    if (call % 256 == 0) session.writer.Pump(session.notes);
  }
  return session.Finish();
}

struct Harm {
  const char* what;
  void (*apply)(std::vector<std::uint8_t>& bytes, std::size_t at);
};

const Harm kHarms[] = {
    {"a flipped bit", [](std::vector<std::uint8_t>& bytes, std::size_t at) { bytes[at] ^= 0x10; }},
    {"a zeroed sector",
     [](std::vector<std::uint8_t>& bytes, std::size_t at) {
       const std::size_t sector = at & ~std::size_t{511};
       std::fill(bytes.begin() + sector, bytes.begin() + sector + 512, 0);
     }},
};

TEST(RecordingDamage, DamageInTheMiddleCostsOnlyTheCallsUpToTheNextKeyImage) {
  const std::vector<std::uint8_t> whole = LongRecording();
  const mb::Recording sound = mb::ReadRecording(whole);
  ASSERT_EQ(sound.Refusal, "");
  ASSERT_GE(sound.KeyRecords, 4u) << "five minutes of recording hold a key image a minute";
  for (const Harm& harm : kHarms) {
    std::vector<std::uint8_t> bytes = whole;
    harm.apply(bytes, bytes.size() / 2);
    const mb::Recording read = mb::ReadRecording(bytes);
    ASSERT_EQ(read.Refusal, "") << harm.what;
    ASSERT_EQ(read.DamagedStretches, 1u) << harm.what;
    const mb::DamagedStretch& damage = read.Damage[0];
    EXPECT_TRUE(damage.Resumed) << harm.what;
    EXPECT_LE(damage.FromByte, bytes.size() / 2) << harm.what;
    EXPECT_GT(damage.ToByte, bytes.size() / 2) << harm.what;
    EXPECT_LE(damage.ToCall - damage.FromCall, 60u * 1000000 / kLongMicrosPerCall + 1)
        << harm.what << ": no more than a minute lost";
    EXPECT_TRUE(read.Closed) << harm.what << ": the end record after the damage is read";
    EXPECT_EQ(read.LastCall(), kLongCalls) << harm.what;

    // Calls before the damage and from the key image on replay equal; those
    // between keep the last sound image, with both clocks. Checked around
    // the damage and every so often elsewhere (the cursor applies the
    // records between).
    Replay calls(bytes);
    Replay time(bytes);
    const Image lastSound = Filled(MovingImage(damage.FromCall), TypicalRanges());
    const auto near = [](std::uint64_t call, std::uint64_t point) { return call + 2 >= point && call <= point + 2; };
    for (std::uint64_t call = 1; call <= kLongCalls; ++call) {
      if (call % 50 != 0 && !near(call, damage.FromCall) && !near(call, damage.ToCall)) continue;
      const Image expected = call > damage.FromCall && call < damage.ToCall
                                 ? lastSound
                                 : Filled(MovingImage(call), TypicalRanges());
      ASSERT_EQ(calls.AtCall(call), expected) << harm.what << ", Calls, call " << call;
      ASSERT_EQ(time.AtMicros((call - 1) * kLongMicrosPerCall), expected) << harm.what << ", Time, call " << call;
    }
    const std::vector<mb::ReplayNote> told = calls.Notes(mb::ReplayNote::Kind::Damaged);
    ASSERT_EQ(told.size(), 1u) << harm.what << ": the replay tells the damage";
    EXPECT_EQ(told[0].Damage.ToCall, damage.ToCall);
  }
}

TEST(RecordingDamage, KeyImagesTakeAFewBytesAMinuteForOneRegister) {
  const std::vector<std::uint8_t> whole = LongRecording();
  const std::vector<RecordSeen> records = Records(whole);
  std::uint64_t lastKeyMicros = 0, keys = 0;
  for (const RecordSeen& record : records) {
    if (record.Event != mb::RecordEvent::Key) continue;
    EXPECT_LE(record.Micros - lastKeyMicros, mb::kKeyEveryMicros + kLongMicrosPerCall) << "at call " << record.Call;
    lastKeyMicros = record.Micros;
    ++keys;
  }
  EXPECT_EQ(keys, (kLongCalls - 1) * kLongMicrosPerCall / mb::kKeyEveryMicros);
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
    {"version 3",
     [] {
       std::vector<std::uint8_t> bytes = MovingRecording();
       bytes[16] = 3;
       return bytes;
     },
     "a recording of version 3; this one reads versions 1 to 2"},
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

TEST(RecordingHeaderAlone, ReadsFromTheFilesFirstBytes) {
  const std::vector<std::uint8_t> file = MovingRecording();
  mb::RecordingHeader header;
  ASSERT_EQ(mb::ReadRecordingHeader(file, header), "");
  EXPECT_EQ(header.Ranges, TypicalRanges());
  EXPECT_EQ(header.Version, mb::kRecordingVersion);
  mb::RecordingHeader cut;
  EXPECT_EQ(mb::ReadRecordingHeader(std::vector<std::uint8_t>(file.begin(), file.begin() + 30), cut),
            "cut short inside its header");
}

TEST(RecordingRefusal, NamesTheReason) {
  for (const Refusal& refusal : kRefusals) {
    const std::vector<std::uint8_t> bytes = refusal.make();
    const mb::Recording read = mb::ReadRecording(bytes);
    EXPECT_EQ(read.Refusal, refusal.reason) << refusal.what;
    Replay replay(bytes);
    EXPECT_EQ(replay.AtCall(1), EmptyImage()) << refusal.what;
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
  const std::vector<std::uint8_t> bytes = session.Finish();
  const mb::Recording recording = mb::ReadRecording(bytes);
  ASSERT_EQ(recording.Refusal, "");
  ASSERT_EQ(recording.DamagedStretches, 0u);
  ASSERT_EQ(recording.DropMarks, 0u);
  Replay replay(bytes);
  for (std::uint64_t call = 1; call <= 200; ++call)
    ASSERT_EQ(replay.AtCall(call), Filled(images[call - 1], ranges)) << "call " << call;
}

}  // namespace
