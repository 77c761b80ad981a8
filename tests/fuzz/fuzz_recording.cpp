// The recording reader and the replay cursor on any bytes: a recording comes
// from a disk that may have been cut off, filled with garbage or written by
// anything. Input: one byte choosing the mode, then
//   mode even: the file's bytes as they are;
//   mode odd:  bodies of records (a size byte, then that many bytes each)
//              behind a sound header, every one framed with a correct size
//              and CRC, so that the fuzzer reaches the bodies' contents
//              without having to forge CRC-32s.
// Checked: a refused file yields no image; a readable one has its damaged
// stretches in order within the file, reads the same up to its first damage
// when cut there, and replays every record's image with both clocks (as the
// reader's own records build it), saying its end exactly once.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "crc32.h"
#include "plc_image.h"
#include "recording_format.h"
#include "recording_reader.h"
#include "recording_source.h"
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

// A record as the reader gave it: its call and time, and a CRC of the image
// once it was applied.
struct Applied {
  std::uint64_t Call;
  std::uint64_t Micros;
  std::uint32_t ImageCrc;
};

struct Pass {
  std::vector<Applied> Images;
  std::uint64_t ImagesBeforeDamage = 0;
  bool Damaged = false;
};

// A CRC of the filled ranges (nothing else is ever written).
std::uint32_t CrcOf(const std::uint8_t* image, const std::vector<mb::ByteRange>& ranges) {
  std::uint32_t crc = 0;
  for (const mb::ByteRange& range : ranges) crc = crc * 31 + mb::Crc32(image + range.Offset, range.Bytes);
  return crc;
}

Pass ReadAll(const std::vector<std::uint8_t>& file) {
  mb::MemorySource source(file);
  mb::RecordReader reader(source);
  Pass pass;
  if (!reader.Open().empty()) return pass;
  std::vector<std::uint8_t> image(ostrel::kPlcImageSize, 0);
  std::uint64_t lastTo = 0;
  for (mb::RecordEvent event = reader.Next(); event != mb::RecordEvent::Finished; event = reader.Next()) {
    if (event == mb::RecordEvent::Damaged) {
      const mb::DamagedStretch& damage = reader.Damage();
      Check(damage.FromByte >= lastTo && damage.FromByte < damage.ToByte && damage.ToByte <= file.size(),
            "a damaged stretch out of order or outside the file");
      lastTo = damage.ToByte;
      pass.Damaged = true;
    }
    if (event != mb::RecordEvent::Image && event != mb::RecordEvent::Key) continue;
    if (!pass.Images.empty())
      Check(reader.Call() >= pass.Images.back().Call && reader.Micros() >= pass.Images.back().Micros,
            "images out of order");
    reader.ApplyTo(image.data());
    pass.Images.push_back({reader.Call(), reader.Micros(), CrcOf(image.data(), reader.Header().Ranges)});
    if (!pass.Damaged) ++pass.ImagesBeforeDamage;
  }
  return pass;
}


void CheckReplay(const std::vector<std::uint8_t>& file, const mb::Recording& recording, const Pass& pass) {
  mb::MemorySource callSource(file), timeSource(file);
  mb::ReplayCursor calls(callSource);
  mb::ReplayCursor time(timeSource);
  int callEnds = 0, timeEnds = 0;
  for (std::size_t k = 0; k < pass.Images.size(); ++k) {
    const Applied& record = pass.Images[k];
    const bool lastOfItsCall = k + 1 == pass.Images.size() || pass.Images[k + 1].Call > record.Call;
    const bool lastOfItsTime = k + 1 == pass.Images.size() || pass.Images[k + 1].Micros > record.Micros;
    const std::vector<mb::ByteRange>& ranges = recording.Header.Ranges;
    if (lastOfItsCall) Check(CrcOf(calls.AtCall(record.Call), ranges) == record.ImageCrc, "Calls replays another image");
    if (lastOfItsTime) Check(CrcOf(time.AtMicros(record.Micros), ranges) == record.ImageCrc, "Time replays another image");
    callEnds += calls.TakeEnded() ? 1 : 0;
    timeEnds += time.TakeEnded() ? 1 : 0;
    while (calls.TakeNote() != nullptr) {
    }
    while (time.TakeNote() != nullptr) {
    }
  }
  Check(callEnds == 0 && timeEnds == 0, "an end said inside the recording");
  if (recording.LastCall() < UINT64_MAX) {
    calls.AtCall(recording.LastCall() + 1);
    const bool said = calls.TakeEnded();
    calls.AtCall(recording.LastCall() + 1);
    const bool saidAgain = calls.TakeEnded();
    Check(said && !saidAgain, "the end of the Calls clock not said exactly once");
    Check(calls.LastCall() == recording.LastCall(), "the replay's last call is not the recording's");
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
  const std::vector<std::uint8_t> file = framed ? FramedBodies(data + 1, size - 1)
                                                : std::vector<std::uint8_t>(data + 1, data + size);
  const mb::Recording recording = mb::ReadRecording(file);
  if (!recording.Refusal.empty()) {
    mb::MemorySource source(file);
    mb::ReplayCursor cursor(source);
    const std::uint8_t* image = cursor.AtCall(UINT64_MAX);
    for (std::size_t k = 0; k < ostrel::kPlcImageSize; ++k) Check(image[k] == 0, "a refused file replays an image");
    return 0;
  }
  const Pass pass = ReadAll(file);
  Check(!pass.Images.empty(), "a readable recording without an image");
  Check(recording.FileBytes == file.size(), "not read to the file's end");
  Check(recording.LastCall() >= pass.Images.back().Call, "ends before its last image");
  Check(recording.ImageRecords + recording.KeyRecords == pass.Images.size(), "the summary counts other images");

  if (recording.DamagedStretches > 0) {
    const std::vector<std::uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(recording.Damage[0].FromByte));
    const mb::Recording sound = mb::ReadRecording(cut);
    if (pass.ImagesBeforeDamage > 0) {
      Check(sound.Refusal.empty() && sound.DamagedStretches == 0, "the part before the damage does not read cleanly");
      Check(sound.ImageRecords + sound.KeyRecords == pass.ImagesBeforeDamage, "the part before the damage reads otherwise");
    }
  }
  CheckReplay(file, recording, pass);
  return 0;
}
