// Mode=Replay through the bridge's own entries, called by ordinal as the
// block calls them: entry 21 returns 0 for a file it refuses and 1 for a
// recording, and entry 36 then hands out the recording's k-th image in its
// k-th call, the last one past the end. The log names the recording's PLCs
// (from the ini it was made with) and says when it was never closed. No
// PLC: nothing here connects.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image_recorder.h"
#include "plc_image.h"
#include "record_queue.h"
#include "recording_writer.h"
#include "module_under_test.h"

namespace {

namespace mb = ostrel::bridge;
using BeginRunFn = std::uint16_t(__stdcall*)();
using ImageFn = const std::uint8_t*(__stdcall*)();

class MemoryFile : public mb::RecordingFile {
 public:
  std::vector<std::uint8_t> bytes;
  bool Write(const std::uint8_t* data, std::size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
    return true;
  }
};

// Calls 1..3 with byte 5 holding 10, 20, 30.
std::vector<std::uint8_t> ThreeCallRecording() {
  MemoryFile file;
  mb::RecordQueue queue(1u << 16);
  const std::vector<mb::ByteRange> ranges = {{0, 16}};
  mb::ImageRecorder recorder(queue, ranges, ostrel::kPlcImageSize);
  mb::RecordingWriter writer(queue, file, 1u << 20);
  std::vector<std::string> notes;
  mb::RecordingHeader header;
  header.ImageSize = ostrel::kPlcImageSize;
  header.Began = "2026-12-24 12:00:00 UTC";
  header.Ranges = ranges;
  header.IniText = "[Bridge]\r\nRecord=plant.rec\r\n[PLC1]\r\nHost=10.0.0.5\r\n";
  writer.Begin(header, notes);
  std::vector<std::uint8_t> image(ostrel::kPlcImageSize, 0);
  for (std::uint8_t call = 1; call <= 3; ++call) {
    image[5] = static_cast<std::uint8_t>(10 * call);
    recorder.Record(call, call * 1000u, image.data());
  }
  writer.Finish(mb::EndReason::RunEnded, 3, 3000, notes);
  return file.bytes;
}

// Two minutes at 10 ms a call, byte 5 counting: a key image each minute.
constexpr std::uint64_t kLongCalls = 12000;
std::vector<std::uint8_t> TwoMinuteRecording() {
  MemoryFile file;
  mb::RecordQueue queue(1u << 20);
  const std::vector<mb::ByteRange> ranges = {{0, 16}};
  mb::ImageRecorder recorder(queue, ranges, ostrel::kPlcImageSize);
  mb::RecordingWriter writer(queue, file, 1u << 30);
  std::vector<std::string> notes;
  mb::RecordingHeader header;
  header.ImageSize = ostrel::kPlcImageSize;
  header.Began = "2026-12-24 12:00:00 UTC";
  header.Ranges = ranges;
  writer.Begin(header, notes);
  std::vector<std::uint8_t> image(ostrel::kPlcImageSize, 0);
  for (std::uint64_t call = 1; call <= kLongCalls; ++call) {
    image[5] = static_cast<std::uint8_t>(call);
    recorder.Record(call, (call - 1) * 10000, image.data());
    if (call % 256 == 0) writer.Pump(notes);
  }
  writer.Finish(mb::EndReason::RunEnded, kLongCalls, (kLongCalls - 1) * 10000, notes);
  return file.bytes;
}

std::string ReadLogWhen(const char* awaited) {
  std::string log;
  for (int look = 0; look < 100 && log.find(awaited) == std::string::npos; ++look) {
    Sleep(20);
    std::ifstream logFile(ostrel_test::BesideTestProgram("replay-test.log"));
    log.assign(std::istreambuf_iterator<char>(logFile), std::istreambuf_iterator<char>());
  }
  return log;
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void WriteReplaySettings(const std::string& replayFile) {
  const std::string ini = ostrel_test::BesideTestProgram("OSL_S7AG.ini");
  DeleteFileA(ini.c_str());
  WritePrivateProfileStringA("Bridge", "Mode", "Replay", ini.c_str());
  WritePrivateProfileStringA("Bridge", "ReplayFile", replayFile.c_str(), ini.c_str());
  WritePrivateProfileStringA("Bridge", "LogFile", "replay-test.log", ini.c_str());
}

TEST(BridgeReplay, Entry21RefusesWhatIsNoRecordingAndEntry36ReplaysARecordingCallByCall) {
  const HMODULE bridge = LoadLibraryA(ostrel_test::BesideTestProgram("OSL_S7AG.DLL").c_str());
  ASSERT_NE(bridge, nullptr);
  const auto beginRun = reinterpret_cast<BeginRunFn>(reinterpret_cast<void*>(GetProcAddress(bridge, MAKEINTRESOURCEA(21))));
  const auto image = reinterpret_cast<ImageFn>(reinterpret_cast<void*>(GetProcAddress(bridge, MAKEINTRESOURCEA(36))));
  ASSERT_NE(beginRun, nullptr);
  ASSERT_NE(image, nullptr);

  const std::string text = ostrel_test::BesideTestProgram("replay-text.rec");
  const std::string good = ostrel_test::BesideTestProgram("replay-good.rec");
  const std::vector<std::uint8_t> textBytes = {'s', 't', 'e', 'p', '\n'};
  WriteFile(text, textBytes);
  std::vector<std::uint8_t> recording = ThreeCallRecording();
  WriteFile(good, recording);
  // Without its end record: the host was killed while recording.
  const std::string open = ostrel_test::BesideTestProgram("replay-open.rec");
  WriteFile(open, std::vector<std::uint8_t>(recording.begin(), recording.end() - 8 - 5));
  recording[16] = 9;  // another version
  const std::string version = ostrel_test::BesideTestProgram("replay-version.rec");
  WriteFile(version, recording);

  for (const char* refused : {"replay-missing.rec", "replay-text.rec", "replay-version.rec"}) {
    WriteReplaySettings(refused);
    EXPECT_EQ(beginRun(), 0) << refused;
    EXPECT_EQ(image()[5], 0) << refused << ": an empty image";
  }
  WriteReplaySettings("replay-open.rec");
  EXPECT_EQ(beginRun(), 1);
  for (std::uint8_t value : {10, 20, 30, 30}) EXPECT_EQ(image()[5], value) << "the unclosed recording replays";
  WriteReplaySettings("replay-good.rec");
  EXPECT_EQ(beginRun(), 1);
  const std::uint8_t expected[] = {10, 20, 30, 30, 30};
  for (std::uint8_t value : expected) EXPECT_EQ(image()[5], value);

  // The log's writer thread writes the file a moment later.
  std::string log;
  for (int look = 0; look < 100 && log.find("the recording has ended (call 3, 0.003 s)") == std::string::npos; ++look) {
    Sleep(20);
    std::ifstream logFile(ostrel_test::BesideTestProgram("replay-test.log"));
    log.assign(std::istreambuf_iterator<char>(logFile), std::istreambuf_iterator<char>());
  }
  EXPECT_NE(log.find("replay-text.rec refused: not a recording"), std::string::npos) << log;
  EXPECT_NE(log.find("replay-version.rec refused: a recording of version 9; this one reads versions 1 to 2"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("replay-open.rec was never closed (the host or the computer stopped while recording, or its end "
                     "is damaged)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("the recording has ended (call 3, 0.003 s, never closed)"), std::string::npos) << log;
  EXPECT_NE(log.find("replay-good.rec, 3 calls over 0.003 s, recorded 2026-12-24 12:00:00 UTC from PLC1 10.0.0.5:"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("(image bytes 0..15), ReplayClock=Calls"), std::string::npos) << log;
  EXPECT_EQ(log.find("replay-good.rec was never closed"), std::string::npos) << log;
  EXPECT_NE(log.find("the recording has ended (call 3, 0.003 s); its last image stays"), std::string::npos) << log;
  FreeLibrary(bridge);
  for (const std::string& path : {text, good, open, version, ostrel_test::BesideTestProgram("replay-test.log")})
    DeleteFileA(path.c_str());
}

// A flipped bit a third into the file: the calls up to the next key image
// (at one minute) hold the last sound image, every call after it replays
// its own, and the log names the damaged stretch when the replay reaches it.
TEST(BridgeReplay, ADamagedStretchCostsOnlyTheCallsUpToTheNextKeyImage) {
  const HMODULE bridge = LoadLibraryA(ostrel_test::BesideTestProgram("OSL_S7AG.DLL").c_str());
  ASSERT_NE(bridge, nullptr);
  const auto beginRun = reinterpret_cast<BeginRunFn>(reinterpret_cast<void*>(GetProcAddress(bridge, MAKEINTRESOURCEA(21))));
  const auto image = reinterpret_cast<ImageFn>(reinterpret_cast<void*>(GetProcAddress(bridge, MAKEINTRESOURCEA(36))));
  ASSERT_NE(beginRun, nullptr);
  ASSERT_NE(image, nullptr);
  std::vector<std::uint8_t> recording = TwoMinuteRecording();
  recording[recording.size() / 3] ^= 0x20;
  const std::string damaged = ostrel_test::BesideTestProgram("replay-damaged.rec");
  WriteFile(damaged, recording);
  WriteReplaySettings("replay-damaged.rec");
  ASSERT_EQ(beginRun(), 1);
  std::uint64_t wrong = 0, lastWrong = 0;
  for (std::uint64_t call = 1; call <= kLongCalls; ++call) {
    if (image()[5] == static_cast<std::uint8_t>(call)) continue;
    ++wrong;
    lastWrong = call;
  }
  EXPECT_GT(wrong, 0u) << "the damage costs some calls";
  EXPECT_LE(wrong, 6000u) << "at most a minute of calls";
  EXPECT_LT(lastWrong, 6001u) << "from the key image at one minute on, every call replays its own image";
  const std::string log = ReadLogWhen("where a full image makes it whole again");
  EXPECT_NE(log.find("replay: the recording is damaged ("), std::string::npos) << log;
  EXPECT_NE(log.find("stays until call 6001 (60.000 s), where a full image makes it whole again"), std::string::npos)
      << log;
  FreeLibrary(bridge);
  DeleteFileA(damaged.c_str());
  DeleteFileA(ostrel_test::BesideTestProgram("replay-test.log").c_str());
}

}  // namespace
