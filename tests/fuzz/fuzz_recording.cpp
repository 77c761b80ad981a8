// The recording reader and the replay cursor on any bytes: a recording comes
// from a disk that may have been cut off, filled with garbage or written by
// anything. Input: one byte choosing the mode, then
//   mode even: the file's bytes as they are;
//   mode odd:  bodies of records (a size byte, then that many bytes each)
//              behind a sound header, every one framed with a correct size
//              and CRC, so that the fuzzer reaches the bodies' contents
//              without having to forge CRC-32s.
// Checked: a refused file yields no image; a readable one stops at a record
// boundary within the file, reads the same when cut there, and replays every
// record's call and time with both clocks, saying its end exactly once.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "crc32.h"
#include "plc_image.h"
#include "recording_format.h"
#include "recording_reader.h"
#include "replay_cursor.h"

namespace mb = ostrel::bridge;

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz_recording: %s\n", what);
    std::abort();
  }
}

std::vector<std::uint8_t> FramedBodies(const std::uint8_t* data, std::size_t size) {
  mb::RecordingHeader header;
  header.ImageSize = ostrel::kPlcImageSize;
  header.Began = "2026-12-24 12:00:00 UTC";
  header.Ranges = {{0, 64}, {1000, 16}};
  header.IniText = "[Bridge]\r\n";
  std::vector<std::uint8_t> file = mb::EncodeHeader(header);
  std::size_t at = 0;
  while (at < size) {
    const std::size_t body = data[at++];
    const std::size_t taken = body < size - at ? body : size - at;
    const std::size_t start = file.size();
    mb::PutU32(file, static_cast<std::uint32_t>(taken));
    file.insert(file.end(), data + at, data + at + taken);
    mb::PutU32(file, mb::Crc32(file.data() + start, taken + 4));
    at += taken;
  }
  return file;
}

void CheckReplay(const mb::Recording& recording) {
  mb::ReplayCursor calls(recording);
  mb::ReplayCursor time(recording);
  int callEnds = 0, timeEnds = 0;
  for (const mb::ImageRecord& record : recording.Images) {
    calls.AtCall(record.Call);
    time.AtMicros(record.Micros);
    callEnds += calls.TakeEnded() ? 1 : 0;
    timeEnds += time.TakeEnded() ? 1 : 0;
    while (calls.TakeDropPassed() != nullptr) {
    }
  }
  Check(callEnds == 0 && timeEnds == 0, "an end said inside the recording");
  if (recording.LastCall() < UINT64_MAX) {
    calls.AtCall(recording.LastCall() + 1);
    const bool said = calls.TakeEnded();
    calls.AtCall(recording.LastCall() + 1);
    const bool saidAgain = calls.TakeEnded();
    Check(said && !saidAgain, "the end of the Calls clock not said exactly once");
  }
  if (recording.LastMicros() < UINT64_MAX) {
    time.AtMicros(recording.LastMicros() + 1);
    const bool said = time.TakeEnded();
    const bool saidAgain = time.TakeEnded();
    Check(said && !saidAgain, "the end of the Time clock not said exactly once");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool framed = (data[0] & 1) != 0;
  std::vector<std::uint8_t> file = framed ? FramedBodies(data + 1, size - 1)
                                          : std::vector<std::uint8_t>(data + 1, data + size);
  const std::size_t fileSize = file.size();
  const mb::Recording recording = mb::ReadRecording(file);
  if (!recording.Refusal.empty()) {
    Check(recording.Images.empty() || recording.Header.ImageSize != ostrel::kPlcImageSize, "a refused file with images");
    return 0;
  }
  Check(!recording.Images.empty(), "a readable recording without an image");
  Check(recording.SoundBytes <= fileSize, "stopped past the file's end");
  Check(recording.Damage.empty() == (recording.SoundBytes == fileSize), "damage and where it stopped disagree");
  for (std::size_t k = 1; k < recording.Images.size(); ++k)
    Check(recording.Images[k].Call > recording.Images[k - 1].Call &&
              recording.Images[k].Micros >= recording.Images[k - 1].Micros,
          "images out of order");
  Check(recording.LastCall() >= recording.Images.back().Call, "ends before its last image");

  if (!recording.Damage.empty()) {
    const mb::Recording cut =
        mb::ReadRecording(std::vector<std::uint8_t>(recording.Bytes.begin(), recording.Bytes.begin() + recording.SoundBytes));
    Check(cut.Refusal.empty() && cut.Damage.empty(), "the sound part alone does not read cleanly");
    Check(cut.Images.size() == recording.Images.size() && cut.Drops.size() == recording.Drops.size() &&
              cut.Closed == recording.Closed && cut.ChangedBytes == recording.ChangedBytes,
          "the sound part alone reads otherwise");
  }
  CheckReplay(recording);
  return 0;
}
