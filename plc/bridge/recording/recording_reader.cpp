#include "recording_reader.h"

#include <cstring>

#include "crc32.h"
#include "plc_image.h"

namespace ostrel::bridge {
namespace {

using ostrel::kPlcImageSize;

constexpr std::size_t kVersionBytes = 2;
constexpr std::size_t kU32Bytes = 4;
constexpr std::size_t kFixedHeadBytes = kRecordingMagicBytes + kVersionBytes + kU32Bytes;
constexpr std::size_t kMaxRanges = 65536;
constexpr std::uint16_t kFirstKeyVersion = 2;
// A key body: its kind, two varints, the filled bytes.
constexpr std::size_t kKeyBodyMinExtra = 1 + 1 + 1;
constexpr std::size_t kKeyBodyMaxExtra = 1 + 2 * kMaxVarintBytes;

std::string At(std::uint64_t offset) { return "at byte " + std::to_string(offset); }

// Reads the header's fields (after the magic, version and size) from at..end.
class FieldReader {
 public:
  FieldReader(const std::uint8_t* at, const std::uint8_t* end) : at_(at), end_(end) {}
  bool U32(std::uint32_t& value) {
    if (end_ - at_ < static_cast<std::ptrdiff_t>(kU32Bytes)) return false;
    value = GetU32(at_);
    at_ += kU32Bytes;
    return true;
  }
  bool Varint(std::uint64_t& value) { return GetVarint(at_, end_, value); }
  bool Text(std::string& text) {
    std::uint64_t size = 0;
    if (!Varint(size) || size > static_cast<std::uint64_t>(end_ - at_)) return false;
    text.assign(reinterpret_cast<const char*>(at_), static_cast<std::size_t>(size));
    at_ += size;
    return true;
  }
  bool AtEnd() const { return at_ == end_; }

 private:
  const std::uint8_t* at_;
  const std::uint8_t* end_;
};

bool ReadRanges(FieldReader& fields, std::uint32_t imageSize, std::vector<ByteRange>& ranges) {
  std::uint64_t count = 0;
  if (!fields.Varint(count) || count > kMaxRanges) return false;
  std::uint64_t lastEnd = 0;
  for (std::uint64_t k = 0; k < count; ++k) {
    std::uint64_t offset = 0, size = 0;
    if (!fields.Varint(offset) || !fields.Varint(size)) return false;
    if (size == 0 || offset < lastEnd || offset > imageSize || size > imageSize - offset) return false;
    ranges.push_back({static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(size)});
    lastEnd = offset + size;
  }
  return true;
}

// The header's fields after the fixed head, up to its CRC; empty or why not.
std::string ReadFields(const std::uint8_t* head, std::size_t total, RecordingHeader& header) {
  const std::size_t crcAt = total - kU32Bytes;
  if (Crc32(head, crcAt) != GetU32(head + crcAt)) return "its header is damaged (wrong CRC)";
  FieldReader fields(head + kFixedHeadBytes, head + crcAt);
  std::uint32_t imageSize = 0;
  if (!fields.U32(imageSize)) return "its header is damaged (no image size)";
  header.ImageSize = imageSize;
  if (!fields.Text(header.Began) || !ReadRanges(fields, imageSize, header.Ranges) || !fields.Text(header.IniText) ||
      !fields.AtEnd())
    return "its header is damaged (its fields do not add up)";
  if (imageSize != kPlcImageSize)
    return "made for an image of " + std::to_string(imageSize) + " bytes; this image has " +
           std::to_string(kPlcImageSize);
  return {};
}

template <typename Item>
void List(std::vector<Item>& listed, const Item& item) {
  if (listed.size() < Recording::kListed) listed.push_back(item);
}

}  // namespace

RecordReader::RecordReader(RecordingSource& source) : source_(source), window_(new std::uint8_t[kWindowBytes]) {}

std::size_t RecordReader::Ensure(std::size_t want) noexcept {
  if (end_ - begin_ >= want) return want;
  if (begin_ > 0) {
    std::memmove(window_.get(), window_.get() + begin_, end_ - begin_);
    base_ += begin_;
    end_ -= begin_;
    begin_ = 0;
  }
  while (end_ < kWindowBytes && !sourceEnded_) {
    const std::size_t asked = kWindowBytes - end_;
    const std::size_t got = source_.Read(window_.get() + end_, asked);
    end_ += got;
    if (got < asked) sourceEnded_ = true;
  }
  return end_ - begin_ < want ? end_ - begin_ : want;
}

std::string RecordReader::Restart() {
  if (!source_.Rewind()) return source_.Failure();
  if (source_.Failed()) return source_.Failure();
  return Open();
}

std::string RecordReader::Open() {
  header_ = RecordingHeader();
  base_ = begin_ = end_ = 0;
  sourceEnded_ = finished_ = closed_ = false;
  call_ = micros_ = lastTaken_ = 0;
  const std::size_t seen = Ensure(kFixedHeadBytes);
  if (source_.Failed()) return source_.Failure();
  if (seen == 0) return "the file is empty";
  const std::uint8_t* head = window_.get();
  const std::size_t magicSeen = seen < kRecordingMagicBytes ? seen : kRecordingMagicBytes;
  if (std::memcmp(head, kRecordingMagic, magicSeen) != 0) return "not a recording (no recording's header)";
  if (seen < kFixedHeadBytes) return "cut short inside its header";
  header_.Version = static_cast<std::uint16_t>(head[kRecordingMagicBytes] | head[kRecordingMagicBytes + 1] << 8);
  if (header_.Version < kOldestRecordingVersion || header_.Version > kRecordingVersion)
    return "a recording of version " + std::to_string(header_.Version) + "; this one reads versions " +
           std::to_string(kOldestRecordingVersion) + " to " + std::to_string(kRecordingVersion);
  const std::uint32_t rest = GetU32(head + kRecordingMagicBytes + kVersionBytes);
  if (rest < kU32Bytes || rest > kMaxHeaderBytes) return "its header is damaged (an impossible size)";
  const std::size_t total = kFixedHeadBytes + rest;
  std::string wrong;
  if (total <= kWindowBytes) {
    if (Ensure(total) < total) return "cut short inside its header";
    wrong = ReadFields(window_.get(), total, header_);
    begin_ = total;
  } else {
    // A header larger than the window (a long ini text) is read apart, once.
    std::vector<std::uint8_t> large(total);
    std::memcpy(large.data(), window_.get(), end_);
    if (source_.Read(large.data() + end_, total - end_) < total - end_) return "cut short inside its header";
    wrong = ReadFields(large.data(), total, header_);
    base_ = total;
    begin_ = end_ = 0;
  }
  filledBytes_ = 0;
  for (const ByteRange& range : header_.Ranges) filledBytes_ += range.Bytes;
  return wrong;
}

RecordEvent RecordReader::Next() noexcept {
  while (!finished_) {
    if (Ensure(kRecordFrameBytes) == 0) break;  // the end, between records
    RecordEvent event = RecordEvent::Finished;
    std::size_t size = 0;
    const char* wrong = CheckRecord(event, size);
    if (wrong != nullptr) return Resynchronise(wrong);
    begin_ += size;
    if (event != RecordEvent::Finished) return event;  // Finished here: a record skipped
  }
  finished_ = true;
  return RecordEvent::Finished;
}

const char* RecordReader::CheckRecord(RecordEvent& event, std::size_t& size) noexcept {
  if (closed_) return "data after the end record";
  if (Ensure(kRecordFrameBytes) < kRecordFrameBytes) return "a record cut short";
  const std::uint32_t body = GetU32(window_.get() + begin_);
  if (body == 0 || body > kMaxRecordBody) return "a record of an impossible size";
  if (Ensure(kRecordFrameBytes + body) < kRecordFrameBytes + body) return "a record cut short";
  const std::uint8_t* frame = window_.get() + begin_;
  if (Crc32(frame, kU32Bytes + body) != GetU32(frame + kU32Bytes + body)) return "a record with a wrong CRC";
  const char* wrong = ReadBody(frame + kU32Bytes, frame + kU32Bytes + body, event);
  size = kRecordFrameBytes + body;
  return wrong;
}

const char* RecordReader::ReadBody(const std::uint8_t* at, const std::uint8_t* end, RecordEvent& event) noexcept {
  const std::uint8_t kind = *at++;
  const bool versionTwo = header_.Version >= kFirstKeyVersion;
  switch (static_cast<RecordKind>(kind)) {
    case RecordKind::Image:
      event = RecordEvent::Image;
      return ReadImage(at, end);
    case RecordKind::Dropped:
      event = RecordEvent::Dropped;
      return ReadDropped(at, end);
    case RecordKind::End:
      event = RecordEvent::End;
      return ReadPoint(at, end, true);
    case RecordKind::Key:
      if (!versionTwo) break;
      event = RecordEvent::Key;
      return ReadKey(at, end);
    case RecordKind::Pause:
      if (!versionTwo) break;
      event = RecordEvent::Pause;
      return ReadPoint(at, end, false);
  }
  if (versionTwo && (kind & kSkippableKind) != 0) {
    event = RecordEvent::Finished;  // skipped: a later kind this reader need not know
    return nullptr;
  }
  return "a record of an unknown kind";
}

const char* RecordReader::ReadImage(const std::uint8_t* at, const std::uint8_t* end) noexcept {
  std::uint64_t callStep = 0, microsStep = 0;
  if (!GetVarint(at, end, callStep) || !GetVarint(at, end, microsStep)) return "an image record cut short";
  if (callStep == 0 || call_ + callStep < call_ || call_ + callStep <= lastTaken_ || micros_ + microsStep < micros_)
    return "an image record out of order";
  const char* wrong = CheckRuns(at, end);
  if (wrong != nullptr) return wrong;
  call_ += callStep;
  micros_ += microsStep;
  lastTaken_ = call_;
  eventCall_ = call_;
  eventMicros_ = micros_;
  runsAt_ = at;
  runsEnd_ = end;
  key_ = false;
  return nullptr;
}

// Every run lies in the image, in order, inside one of the filled ranges.
const char* RecordReader::CheckRuns(const std::uint8_t* at, const std::uint8_t* end) noexcept {
  const std::uint64_t imageSize = header_.ImageSize;
  std::uint64_t lastEnd = 0, runs = 0;
  while (at < end) {
    std::uint64_t gap = 0, size = 0;
    if (!GetVarint(at, end, gap) || !GetVarint(at, end, size)) return "a run cut short";
    if (size == 0 || size > static_cast<std::uint64_t>(end - at)) return "a run cut short";
    if (gap > imageSize || size > imageSize || lastEnd + gap > imageSize - size) return "a run outside the image";
    const std::uint64_t offset = lastEnd + gap;
    if (runs > 0 && gap == 0) return "two runs that touch";
    if (!InRanges(offset, size)) return "a run outside the filled ranges";
    at += size;
    lastEnd = offset + size;
    ++runs;
  }
  runs_ = runs;
  return nullptr;
}

bool RecordReader::InRanges(std::uint64_t offset, std::uint64_t size) const noexcept {
  for (const ByteRange& range : header_.Ranges)
    if (offset >= range.Offset && offset + size <= static_cast<std::uint64_t>(range.Offset) + range.Bytes) return true;
  return false;
}

const char* RecordReader::ReadKey(const std::uint8_t* at, const std::uint8_t* end) noexcept {
  std::uint64_t call = 0, micros = 0;
  if (!GetVarint(at, end, call) || !GetVarint(at, end, micros) || static_cast<std::uint64_t>(end - at) != filledBytes_)
    return "a key record of the wrong size";
  if (call == 0 || call < call_ || micros < micros_) return "a key record out of order";
  call_ = call;
  micros_ = micros;
  if (call > lastTaken_) lastTaken_ = call;
  eventCall_ = call;
  eventMicros_ = micros;
  runsAt_ = at;
  runsEnd_ = end;
  key_ = true;
  runs_ = 0;
  return nullptr;
}

const char* RecordReader::ReadDropped(const std::uint8_t* at, const std::uint8_t* end) noexcept {
  DropGap mark;
  if (!GetVarint(at, end, mark.Images) || !GetVarint(at, end, mark.First) || !GetVarint(at, end, mark.Last) ||
      at != end)
    return "a drop mark of the wrong size";
  // Each dropped image is one call's, after every call recorded before.
  if (mark.Images == 0 || mark.First <= lastTaken_ || mark.Last < mark.First || mark.Last - mark.First < mark.Images - 1)
    return "a drop mark that makes no sense";
  lastTaken_ = mark.Last;
  drop_ = mark;
  return nullptr;
}

// An end record (a reason byte, then the call and time) or a pause record (the call and time).
const char* RecordReader::ReadPoint(const std::uint8_t* at, const std::uint8_t* end, bool endRecord) noexcept {
  std::uint8_t reason = 0;
  if (endRecord) {
    if (at == end) return "an end record cut short";
    reason = *at++;
  }
  std::uint64_t call = 0, micros = 0;
  if (!GetVarint(at, end, call) || !GetVarint(at, end, micros) || at != end)
    return endRecord ? "an end record of the wrong size" : "a pause record of the wrong size";
  if (endRecord && (reason < static_cast<std::uint8_t>(EndReason::RunEnded) ||
                    reason > static_cast<std::uint8_t>(EndReason::DiskFull)))
    return "an end record of an unknown reason";
  if (call < lastTaken_ || micros < micros_)
    return endRecord ? "an end record before the last image" : "a pause record before the last image";
  eventCall_ = call;
  eventMicros_ = micros;
  if (endRecord) {
    reason_ = static_cast<EndReason>(reason);
    closed_ = true;
  } else {
    lastTaken_ = call;
  }
  return nullptr;
}

bool RecordReader::IsSoundKeyAt(std::size_t at) noexcept {
  const std::uint8_t* frame = window_.get() + at;
  const std::uint32_t body = GetU32(frame);
  if (body < filledBytes_ + kKeyBodyMinExtra || body > filledBytes_ + kKeyBodyMaxExtra ||
      frame[kU32Bytes] != static_cast<std::uint8_t>(RecordKind::Key))
    return false;
  if (Ensure(kRecordFrameBytes + body) < kRecordFrameBytes + body) return false;
  frame = window_.get() + begin_;  // the window may have moved
  if (Crc32(frame, kU32Bytes + body) != GetU32(frame + kU32Bytes + body)) return false;
  const std::uint8_t* fields = frame + kU32Bytes + 1;
  const std::uint8_t* end = frame + kU32Bytes + body;
  std::uint64_t call = 0, micros = 0;
  if (!GetVarint(fields, end, call) || !GetVarint(fields, end, micros)) return false;
  if (static_cast<std::uint64_t>(end - fields) != filledBytes_ || call == 0 || call < call_ || micros < micros_)
    return false;
  damage_.ToCall = call;
  damage_.ToMicros = micros;
  return true;
}

RecordEvent RecordReader::Resynchronise(const char* reason) noexcept {
  damage_ = DamagedStretch();
  damage_.Reason = reason;
  damage_.FromByte = base_ + begin_;
  damage_.FromCall = lastTaken_;
  damage_.FromMicros = micros_;
  // A version-1 file has no key record, and nothing may follow an end record.
  const bool search = header_.Version >= kFirstKeyVersion && !closed_;
  for (;;) {
    ++begin_;
    if (Ensure(kRecordFrameBytes) < kRecordFrameBytes) break;
    if (search && IsSoundKeyAt(begin_)) {
      damage_.ToByte = base_ + begin_;
      damage_.Resumed = true;
      return RecordEvent::Damaged;
    }
    if (!search) begin_ = end_ - 1;  // the rest is passed over unread
  }
  begin_ = end_;
  damage_.ToByte = base_ + end_;
  finished_ = true;
  return RecordEvent::Damaged;
}

std::uint64_t RecordReader::ApplyTo(std::uint8_t* image) const noexcept {
  std::uint64_t changed = 0;
  ForEachRun([image, &changed](std::size_t offset, const std::uint8_t* bytes, std::size_t size) {
    for (std::size_t k = 0; k < size; ++k) changed += image[offset + k] != bytes[k] ? 1 : 0;
    std::memcpy(image + offset, bytes, size);
  });
  return changed;
}

std::string ReadRecordingHeader(const std::vector<std::uint8_t>& firstBytes, RecordingHeader& header) {
  MemorySource source(firstBytes);
  RecordReader reader(source);
  const std::string refusal = reader.Open();
  header = reader.Header();
  return refusal;
}

bool ReadClosingRecord(RecordingSource& source, RecordingEnd& end) noexcept {
  // The longest end record: its frame, kind, reason and two varints.
  constexpr std::size_t kLongestEnd = kRecordFrameBytes + 1 + 1 + 2 * kMaxVarintBytes;
  std::uint8_t tail[kLongestEnd];
  std::size_t got = 0;
  if (!source.ReadTail(tail, sizeof tail, got)) return false;
  for (std::size_t at = 0; at + kRecordFrameBytes <= got; ++at) {
    const std::uint32_t body = GetU32(tail + at);
    if (at + kRecordFrameBytes + body != got || body < 4 || tail[at + kU32Bytes] != static_cast<std::uint8_t>(RecordKind::End))
      continue;
    if (Crc32(tail + at, kU32Bytes + body) != GetU32(tail + at + kU32Bytes + body)) continue;
    const std::uint8_t* fields = tail + at + kU32Bytes + 2;
    const std::uint8_t* fieldsEnd = tail + at + kU32Bytes + body;
    const std::uint8_t reason = tail[at + kU32Bytes + 1];
    if (reason < static_cast<std::uint8_t>(EndReason::RunEnded) || reason > static_cast<std::uint8_t>(EndReason::DiskFull))
      continue;
    RecordingEnd found;
    found.Reason = static_cast<EndReason>(reason);
    if (!GetVarint(fields, fieldsEnd, found.Call) || !GetVarint(fields, fieldsEnd, found.Micros) || fields != fieldsEnd)
      continue;
    end = found;
    return true;
  }
  return false;
}

Recording ReadRecording(RecordingSource& source) {
  Recording recording;
  RecordReader reader(source);
  recording.Refusal = reader.Open();
  recording.Header = reader.Header();
  if (!recording.Refusal.empty()) return recording;
  std::vector<std::uint8_t> image(recording.Header.ImageSize, 0);
  for (RecordEvent event = reader.Next(); event != RecordEvent::Finished; event = reader.Next()) {
    switch (event) {
      case RecordEvent::Image:
      case RecordEvent::Key:
        ++(event == RecordEvent::Key ? recording.KeyRecords : recording.ImageRecords);
        recording.ChangedBytes += reader.ApplyTo(image.data());
        recording.Runs += reader.RunCount();
        recording.LastImageCall = reader.Call();
        recording.LastImageMicros = reader.Micros();
        break;
      case RecordEvent::Dropped:
        ++recording.DropMarks;
        recording.DroppedImages += reader.Drop().Images;
        List(recording.Drops, reader.Drop());
        break;
      case RecordEvent::Pause:
        ++recording.Pauses;
        List(recording.PausesAt, RecordingEnd{EndReason::RunEnded, reader.Call(), reader.Micros()});
        break;
      case RecordEvent::End:
        recording.Closed = true;
        recording.End = {reader.Reason(), reader.Call(), reader.Micros()};
        break;
      case RecordEvent::Damaged:
        ++recording.DamagedStretches;
        recording.DamagedBytes += reader.Damage().ToByte - reader.Damage().FromByte;
        List(recording.Damage, reader.Damage());
        break;
      case RecordEvent::Finished:
        break;
    }
  }
  recording.FileBytes = reader.BytesRead();
  if (reader.ReadFailed()) recording.ReadFailure = reader.ReadFailure();
  if (recording.ImageRecords + recording.KeyRecords == 0)
    recording.Refusal = recording.Damage.empty()
                            ? "it holds no image (nothing was recorded)"
                            : "it holds no sound image (" + std::string(recording.Damage[0].Reason) + " " +
                                  At(recording.Damage[0].FromByte) + ")";
  return recording;
}

Recording ReadRecording(const std::vector<std::uint8_t>& bytes) {
  MemorySource source(bytes);
  return ReadRecording(source);
}

}  // namespace ostrel::bridge
