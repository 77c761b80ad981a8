#pragma once
// A recording made in memory, the way the bridge makes one: entry 36's
// recorder queues, the writer frames and writes into a byte vector.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image_recorder.h"
#include "plc_image.h"
#include "record_queue.h"
#include "recording_reader.h"
#include "recording_source.h"
#include "recording_writer.h"
#include "replay_cursor.h"

namespace recording_fixture {

namespace mb = ostrel::bridge;

class MemoryFile : public mb::RecordingFile {
 public:
  std::vector<std::uint8_t> bytes;
  bool Write(const std::uint8_t* data, std::size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
    return true;
  }
};

using Image = std::vector<std::uint8_t>;

inline Image EmptyImage() { return Image(ostrel::kPlcImageSize, 0); }

// The ranges most tests fill: an area of 200 bytes and a status record.
inline std::vector<mb::ByteRange> TypicalRanges() { return {{0, 200}, {1000, 16}}; }

inline mb::RecordingHeader Header(const std::vector<mb::ByteRange>& ranges,
                                  std::uint16_t version = mb::kRecordingVersion) {
  mb::RecordingHeader header;
  header.Version = version;
  header.ImageSize = ostrel::kPlcImageSize;
  header.Began = "2026-12-24 11:00:00 UTC";
  header.Ranges = ranges;
  header.IniText = "[Bridge]\r\nRecord=plant.rec\r\n";
  return header;
}

// Queue, recorder and writer over one memory file.
class Session {
 public:
  explicit Session(const std::vector<mb::ByteRange>& ranges = TypicalRanges(), std::size_t queueBytes = 1u << 20,
                   std::uint64_t maxBytes = 1u << 30, std::uint16_t version = mb::kRecordingVersion)
      : queue(queueBytes), recorder(queue, ranges, ostrel::kPlcImageSize), writer(queue, file, maxBytes) {
    writer.Begin(Header(ranges, version), notes);
  }
  void Record(std::uint64_t call, std::uint64_t micros, const Image& image) {
    recorder.Record(call, micros, image.data());
  }
  std::vector<std::uint8_t> Finish() {
    writer.Finish(mb::EndReason::RunEnded, recorder.LastCall(), recorder.LastMicros(), notes, recorder.OpenGap());
    return file.bytes;
  }

  MemoryFile file;
  mb::RecordQueue queue;
  mb::ImageRecorder recorder;
  mb::RecordingWriter writer;
  std::vector<std::string> notes;
};

// The image the block sees in call k of a run of calls images: each of the
// first bytes counts at its own pace, one word only every third call, and
// bytes outside the filled ranges change too (they must not be recorded).
inline Image MovingImage(std::uint64_t call) {
  Image image = EmptyImage();
  for (std::size_t k = 0; k < 8; ++k) image[k] = static_cast<std::uint8_t>(call * (k + 1));
  image[100] = static_cast<std::uint8_t>(call / 3);
  image[1002] = static_cast<std::uint8_t>(call % 7);
  image[5000] = static_cast<std::uint8_t>(call);  // outside every range
  return image;
}

// image with only the bytes in ranges kept.
inline Image Filled(const Image& image, const std::vector<mb::ByteRange>& ranges) {
  Image kept = EmptyImage();
  for (const mb::ByteRange& range : ranges)
    std::memcpy(kept.data() + range.Offset, image.data() + range.Offset, range.Bytes);
  return kept;
}

// A recording in memory and a replay cursor over it.
class Replay {
 public:
  explicit Replay(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)), source_(bytes_), cursor(source_) {}
  Image AtCall(std::uint64_t call) {
    const std::uint8_t* image = cursor.AtCall(call);
    return Image(image, image + ostrel::kPlcImageSize);
  }
  Image AtMicros(std::uint64_t micros) {
    const std::uint8_t* image = cursor.AtMicros(micros);
    return Image(image, image + ostrel::kPlcImageSize);
  }
  // The notes of one kind since the last ask (the others are dropped).
  std::vector<mb::ReplayNote> Notes(mb::ReplayNote::Kind kind) {
    std::vector<mb::ReplayNote> notes;
    while (const mb::ReplayNote* note = cursor.TakeNote())
      if (note->What == kind) notes.push_back(*note);
    return notes;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  mb::MemorySource source_;

 public:
  mb::ReplayCursor cursor;
};

// One record as the reader returned it: what, its call and time, where.
struct RecordSeen {
  mb::RecordEvent Event = mb::RecordEvent::Finished;
  std::uint64_t Call = 0;
  std::uint64_t Micros = 0;
  mb::DropGap Drop;
  mb::DamagedStretch Damage;
};

inline std::vector<RecordSeen> Records(const std::vector<std::uint8_t>& bytes) {
  mb::MemorySource source(bytes);
  mb::RecordReader reader(source);
  std::vector<RecordSeen> seen;
  if (!reader.Open().empty()) return seen;
  for (mb::RecordEvent event = reader.Next(); event != mb::RecordEvent::Finished; event = reader.Next())
    seen.push_back({event, reader.Call(), reader.Micros(), reader.Drop(), reader.Damage()});
  return seen;
}

// The calls of the image records (key records left out).
inline std::vector<std::uint64_t> ImageCalls(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint64_t> calls;
  for (const RecordSeen& record : Records(bytes))
    if (record.Event == mb::RecordEvent::Image) calls.push_back(record.Call);
  return calls;
}

}  // namespace recording_fixture
