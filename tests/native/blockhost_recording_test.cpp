// blockhost recording: the report a user reads before replaying, and the
// recording as a --writes trace, which the stand-in replays step for step
// as the bridge would have handed it out. The committed trace.rec is the
// recording of the committed trace.csv, so that the Wine cases replay a
// recording through blockhost with no bridge.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "arguments.h"
#include "image_feed.h"
#include "recording_fixture.h"
#include "recording_summary.h"
#include "writes_trace.h"

namespace mb = ostrel::bridge;
using namespace recording_fixture;

namespace {

const std::string kDataFolder = std::string(OSTREL_SOURCE_DIR) + "/host/blockhost/tests/data/";

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The image the stand-in holds before each step of a run fed by writes.
std::vector<Image> FedImages(const std::string& writes, std::int64_t steps) {
  const blockhost::WritesTrace trace = blockhost::ParseWritesTrace(writes);
  EXPECT_EQ(trace.error, "") << "line " << trace.errorLine;
  blockhost::ImageFeed feed("", trace.writes);
  Image image = EmptyImage();
  const blockhost::ImageWriter write = [&image](std::uint32_t offset, const unsigned char* bytes, std::size_t count) {
    std::copy(bytes, bytes + count, image.begin() + offset);
  };
  feed.Start(write);
  std::vector<Image> images;
  for (std::int64_t step = 1; step <= steps; ++step) {
    feed.BeforeStep(step, write);
    images.push_back(image);
  }
  return images;
}

std::string WritesOf(const std::vector<std::uint8_t>& bytes) {
  mb::MemorySource source(bytes);
  std::string text;
  const bool written = blockhost::WriteRecordingAsWrites(source, "plant.rec", mb::ReadRecording(bytes).LastCall(),
                                                         [&text](std::string_view piece) {
                                                           text += piece;
                                                           return true;
                                                         });
  EXPECT_TRUE(written);
  return text;
}

TEST(RecordingAsWrites, TheStandinFedWithItSeesEveryRecordedImage) {
  Session session;
  constexpr std::uint64_t kCalls = 30;
  for (std::uint64_t call = 1; call <= kCalls; ++call) session.Record(call, call * 1000, MovingImage(call));
  const std::vector<std::uint8_t> bytes = session.Finish();
  const std::vector<Image> fed = FedImages(WritesOf(bytes), kCalls);
  Replay replay(bytes);
  for (std::uint64_t call = 1; call <= kCalls; ++call) ASSERT_EQ(fed[call - 1], replay.AtCall(call)) << "step " << call;
}

// The first call's full image, and a key image after damage, are written
// as the bytes that moved, so that the stand-in sees what the replay sees.
TEST(RecordingAsWrites, ADamagedStretchIsWrittenAsTheKeyImageThatEndsIt) {
  Session session;
  constexpr std::uint64_t kCalls = 12000;  // two minutes at 10 ms: a key image each minute
  for (std::uint64_t call = 1; call <= kCalls; ++call) {
    session.Record(call, (call - 1) * 10000, MovingImage(call));
    if (call % 256 == 0) session.writer.Pump(session.notes);
  }
  std::vector<std::uint8_t> bytes = session.Finish();
  bytes[bytes.size() / 3] ^= 0x40;
  const mb::Recording recording = mb::ReadRecording(bytes);
  ASSERT_EQ(recording.DamagedStretches, 1u);
  const std::vector<Image> fed = FedImages(WritesOf(bytes), kCalls);
  Replay replay(bytes);
  for (std::uint64_t call = 1; call <= kCalls; call += 7) ASSERT_EQ(fed[call - 1], replay.AtCall(call)) << "step " << call;
}

// trace.csv as the bridge would have recorded it: step k is call k, 10 ms apart.
std::vector<std::uint8_t> RecordingOfTheTrace() {
  const std::vector<mb::ByteRange> ranges = {{0, 64}};
  constexpr std::int64_t kTraceSteps = 6;
  MemoryFile file;
  mb::RecordQueue queue(1u << 16);
  mb::ImageRecorder recorder(queue, ranges, ostrel::kPlcImageSize);
  mb::RecordingWriter writer(queue, file, 1u << 20);
  std::vector<std::string> notes;
  mb::RecordingHeader header = Header(ranges, 1);  // the committed file stays a version-1 recording
  header.Began = "2026-12-24 12:00:00 UTC";
  header.IniText = "[Bridge]\r\nRecord=trace.rec\r\n";
  writer.Begin(header, notes);
  const std::vector<Image> images = FedImages(ReadFile(kDataFolder + "trace.csv"), kTraceSteps);
  for (std::int64_t step = 1; step <= kTraceSteps; ++step)
    recorder.Record(static_cast<std::uint64_t>(step), static_cast<std::uint64_t>(step - 1) * 10000, images[step - 1].data());
  writer.Finish(mb::EndReason::RunEnded, recorder.LastCall(), recorder.LastMicros(), notes);
  return file.bytes;
}

TEST(RecordingAsWrites, TheCommittedTraceRecordingIsTheRecordingOfTheTrace) {
  const std::vector<std::uint8_t> made = RecordingOfTheTrace();
  if (std::getenv("OSTREL_WRITE_TRACE_RECORDING") != nullptr) {
    std::ofstream(kDataFolder + "trace.rec", std::ios::binary).write(reinterpret_cast<const char*>(made.data()), made.size());
  }
  const std::string committed = ReadFile(kDataFolder + "trace.rec");
  EXPECT_EQ(std::vector<std::uint8_t>(committed.begin(), committed.end()), made)
      << "trace.rec is made anew by running this test with OSTREL_WRITE_TRACE_RECORDING=1";
}

TEST(DescribeRecording, SaysWhatAUserNeedsBeforeReplaying) {
  const std::string committed = ReadFile(kDataFolder + "trace.rec");
  const mb::Recording recording = mb::ReadRecording(std::vector<std::uint8_t>(committed.begin(), committed.end()));
  ASSERT_EQ(recording.Refusal, "");
  EXPECT_EQ(blockhost::DescribeRecording(recording, "trace.rec"),
            "recording: trace.rec\n"
            "format: version 1, image 65536 bytes\n"
            "began: 2026-12-24 12:00:00 UTC\n"
            "duration: 0.050 s (from the first read of the image to the last)\n"
            "calls: 6 (reads of the image, one per block and step: a model with one block replays them with "
            "--steps 6, a model with B blocks with --steps 6/B)\n"
            "records: 5 images (calls whose image changed)\n"
            "bytes changed: 14 in 8 runs\n"
            "dropped: none\n"
            "paused: none\n"
            "recorded bytes: 0..63\n"
            "file: " + std::to_string(committed.size()) + " bytes\n"
            "damaged: none\n"
            "end: closed: the run ended\n"
            "ini it was made with:\n"
            "  [Bridge]\n"
            "  Record=trace.rec\n");
}

TEST(DescribeRecording, NamesGapsAndWhereADamagedRecordingStops) {
  Session session(TypicalRanges(), 256);
  for (std::uint64_t call = 1; call <= 30; ++call) session.Record(call, call * 1000, MovingImage(call));
  session.writer.Pump(session.notes);
  session.Record(31, 31000, MovingImage(31));
  session.Record(32, 32000, MovingImage(32));
  std::vector<std::uint8_t> bytes = session.Finish();
  bytes.resize(bytes.size() - 3);  // into the end record
  const mb::Recording recording = mb::ReadRecording(bytes);
  ASSERT_EQ(recording.Refusal, "");
  const std::string report = blockhost::DescribeRecording(recording, "plant.rec");
  const mb::DropGap& mark = recording.Drops.at(0);
  EXPECT_NE(report.find("dropped: " + std::to_string(mark.Images) + " images in 1 gap (the writer fell behind): calls " +
                        std::to_string(mark.First) + "..30\n"),
            std::string::npos)
      << report;
  const std::string endAt = std::to_string(recording.Damage.at(0).FromByte);
  EXPECT_NE(report.find("damaged: bytes " + endAt + ".." + std::to_string(bytes.size() - 1) +
                        " (a record cut short): the rest of the file is lost; replay gives everything up to call 32 "
                        "(0.032 s)\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("end: not closed (the host or the computer stopped while recording, or the file was cut "
                        "short); replay gives everything up to call 32\n"),
            std::string::npos)
      << report;
}

TEST(DescribeRecording, NamesEachDamagedStretchWithTheCallsItCosts) {
  Session session;
  for (std::uint64_t call = 1; call <= 12000; ++call) {
    session.Record(call, (call - 1) * 10000, MovingImage(call));
    if (call % 256 == 0) session.writer.Pump(session.notes);
  }
  std::vector<std::uint8_t> bytes = session.Finish();
  bytes[bytes.size() / 3] ^= 0x40;
  const mb::Recording recording = mb::ReadRecording(bytes);
  ASSERT_EQ(recording.DamagedStretches, 1u);
  const mb::DamagedStretch& damage = recording.Damage[0];
  const std::string report = blockhost::DescribeRecording(recording, "plant.rec");
  EXPECT_NE(report.find("records: " + std::to_string(recording.ImageRecords) + " images (calls whose image changed), " +
                        std::to_string(recording.KeyRecords) + " full images\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("replay holds the image of call " + std::to_string(damage.FromCall) + " ("), std::string::npos)
      << report;
  EXPECT_NE(report.find(") until call " + std::to_string(damage.ToCall) + " (60.000 s), where a full image makes it "
                        "whole again\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("end: closed: the run ended\n"), std::string::npos) << report;
}

TEST(RecordingArguments, TakesAFileAndAnOptionalWritesTraceAndNothingOfRun) {
  auto parsed = blockhost::ParseArguments({"recording", "plant.rec", "--to-writes", "w.csv"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.arguments.command, blockhost::Command::kRecording);
  EXPECT_EQ(parsed.arguments.recordingFile, "plant.rec");
  EXPECT_EQ(parsed.arguments.toWritesFile, "w.csv");
  const struct {
    std::vector<std::string> words;
    const char* error;
  } wrong[] = {
      {{"recording"}, "recording: too few arguments"},
      {{"recording", "a.rec", "b.rec"}, "recording: too many arguments"},
      {{"recording", "a.rec", "--steps", "3"},
       "--steps, --step-ms, --time, --image, --writes, --output-file and --plot belong to run"},
      {{"run", "x.dll", "m.model", "--steps", "1", "--to-writes", "w.csv"}, "--to-writes belongs to recording"},
      {{"recording", "a.rec", "--to-writes", "w.csv", "--to-writes", "v.csv"}, "--to-writes given twice"},
  };
  for (const auto& row : wrong) EXPECT_EQ(blockhost::ParseArguments(row.words).error, row.error) << row.error;
}

}  // namespace
