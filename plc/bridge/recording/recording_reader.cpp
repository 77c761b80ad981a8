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

std::string At(std::size_t offset) { return "at byte " + std::to_string(offset); }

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

// The header; the reason it is refused, or empty. headerEnd: where the records begin.
std::string ReadHeader(const std::vector<std::uint8_t>& bytes, RecordingHeader& header, std::size_t& headerEnd) {
  if (bytes.empty()) return "the file is empty";
  const std::size_t magicSeen = bytes.size() < kRecordingMagicBytes ? bytes.size() : kRecordingMagicBytes;
  if (std::memcmp(bytes.data(), kRecordingMagic, magicSeen) != 0) return "not a recording (no recording's header)";
  if (bytes.size() < kFixedHeadBytes) return "cut short inside its header";
  header.Version = static_cast<std::uint16_t>(bytes[kRecordingMagicBytes] | bytes[kRecordingMagicBytes + 1] << 8);
  if (header.Version != kRecordingVersion)
    return "a recording of version " + std::to_string(header.Version) + "; this one reads version " +
           std::to_string(kRecordingVersion);
  const std::uint32_t rest = GetU32(bytes.data() + kRecordingMagicBytes + kVersionBytes);
  if (rest < kU32Bytes || rest > kMaxHeaderBytes) return "its header is damaged (an impossible size)";
  if (bytes.size() - kFixedHeadBytes < rest) return "cut short inside its header";
  headerEnd = kFixedHeadBytes + rest;
  const std::size_t crcAt = headerEnd - kU32Bytes;
  if (Crc32(bytes.data(), crcAt) != GetU32(bytes.data() + crcAt)) return "its header is damaged (wrong CRC)";
  FieldReader fields(bytes.data() + kFixedHeadBytes, bytes.data() + crcAt);
  std::uint32_t imageSize = 0;
  if (!fields.U32(imageSize)) return "its header is damaged (no image size)";
  header.ImageSize = imageSize;
  if (!fields.Text(header.Began) || !ReadRanges(fields, imageSize, header.Ranges) || !fields.Text(header.IniText) ||
      !fields.AtEnd())
    return "its header is damaged (its fields do not add up)";
  return {};
}

class RecordReader {
 public:
  RecordReader(Recording& recording, std::size_t imageSize)
      : recording_(recording), imageSize_(imageSize), image_(imageSize, 0) {}

  // Every record from at; stops at the first damaged one.
  void ReadFrom(std::size_t at) {
    const std::vector<std::uint8_t>& bytes = recording_.Bytes;
    recording_.SoundBytes = at;
    while (at < bytes.size()) {
      const std::string damage = ReadOne(at);
      if (!damage.empty()) {
        recording_.Damage = damage + " " + At(at);
        return;
      }
      recording_.SoundBytes = at;
    }
  }

 private:
  // One record at at; on success at moves past it.
  std::string ReadOne(std::size_t& at) {
    const std::vector<std::uint8_t>& bytes = recording_.Bytes;
    if (recording_.Closed) return "data after the end record";
    if (bytes.size() - at < kRecordFrameBytes) return "a record cut short";
    const std::uint32_t body = GetU32(bytes.data() + at);
    if (body == 0 || body > kMaxRecordBody) return "a record of an impossible size";
    if (bytes.size() - at - kRecordFrameBytes < body) return "a record cut short";
    const std::size_t crcAt = at + kU32Bytes + body;
    if (Crc32(bytes.data() + at, kU32Bytes + body) != GetU32(bytes.data() + crcAt)) return "a record with a wrong CRC";
    const std::uint8_t* start = bytes.data() + at + kU32Bytes;
    const std::string wrong = ReadBody(start, start + body);
    if (!wrong.empty()) return wrong;
    at = crcAt + kU32Bytes;
    return {};
  }

  std::string ReadBody(const std::uint8_t* at, const std::uint8_t* end) {
    switch (static_cast<RecordKind>(*at++)) {
      case RecordKind::Image:
        return ReadImage(at, end);
      case RecordKind::Dropped:
        return ReadDropped(at, end);
      case RecordKind::End:
        return ReadEnd(at, end);
      case RecordKind::Pause:
        return ReadPause(at, end);
      default:
        break;
    }
    return "a record of an unknown kind";
  }

  std::string ReadImage(const std::uint8_t* at, const std::uint8_t* end) {
    std::uint64_t callStep = 0, microsStep = 0;
    if (!GetVarint(at, end, callStep) || !GetVarint(at, end, microsStep)) return "an image record cut short";
    if (callStep == 0 || call_ + callStep < call_ || call_ + callStep <= lastTaken_ || micros_ + microsStep < micros_)
      return "an image record out of order";
    ImageRecord record;
    record.Call = call_ + callStep;
    record.Micros = micros_ + microsStep;
    record.RunsAt = static_cast<std::size_t>(at - recording_.Bytes.data());
    record.RunsBytes = static_cast<std::size_t>(end - at);
    std::uint64_t runs = 0;
    const std::string wrong = CheckRuns(at, end, runs);
    if (!wrong.empty()) return wrong;
    std::uint64_t changed = 0;
    ForEachRun(recording_, record, [this, &changed](std::size_t offset, const std::uint8_t* bytes, std::size_t size) {
      for (std::size_t k = 0; k < size; ++k) changed += image_[offset + k] != bytes[k] ? 1 : 0;
      std::memcpy(image_.data() + offset, bytes, size);
    });
    call_ = record.Call;
    lastTaken_ = record.Call;
    micros_ = record.Micros;
    recording_.Images.push_back(record);
    recording_.ChangedBytes += changed;
    recording_.Runs += runs;
    return {};
  }

  // Every run lies in the image, in order, inside one of the filled ranges.
  std::string CheckRuns(const std::uint8_t* at, const std::uint8_t* end, std::uint64_t& runs) const {
    std::uint64_t lastEnd = 0;
    while (at < end) {
      std::uint64_t gap = 0, size = 0;
      if (!GetVarint(at, end, gap) || !GetVarint(at, end, size)) return "a run cut short";
      if (size == 0 || size > static_cast<std::uint64_t>(end - at)) return "a run cut short";
      if (gap > imageSize_ || lastEnd + gap > imageSize_ - size) return "a run outside the image";
      const std::uint64_t offset = lastEnd + gap;
      if (runs > 0 && gap == 0) return "two runs that touch";
      if (!InRanges(offset, size)) return "a run outside the filled ranges";
      at += size;
      lastEnd = offset + size;
      ++runs;
    }
    return {};
  }

  bool InRanges(std::uint64_t offset, std::uint64_t size) const {
    for (const ByteRange& range : recording_.Header.Ranges)
      if (offset >= range.Offset && offset + size <= static_cast<std::uint64_t>(range.Offset) + range.Bytes) return true;
    return false;
  }

  std::string ReadDropped(const std::uint8_t* at, const std::uint8_t* end) {
    DropMark mark;
    if (!GetVarint(at, end, mark.Images) || !GetVarint(at, end, mark.FirstCall) || !GetVarint(at, end, mark.LastCall) ||
        at != end)
      return "a drop mark of the wrong size";
    // Each dropped image is one call's, after every call recorded before.
    if (mark.Images == 0 || mark.FirstCall <= lastTaken_ || mark.LastCall < mark.FirstCall ||
        mark.LastCall - mark.FirstCall < mark.Images - 1)
      return "a drop mark that makes no sense";
    lastTaken_ = mark.LastCall;
    mark.Before = recording_.Images.size();
    recording_.Drops.push_back(mark);
    return {};
  }

  std::string ReadPause(const std::uint8_t* at, const std::uint8_t* end) {
    PauseMark mark;
    if (!GetVarint(at, end, mark.Call) || !GetVarint(at, end, mark.Micros) || at != end)
      return "a pause mark of the wrong size";
    if (mark.Call < lastTaken_ || mark.Micros < micros_) return "a pause mark before the last image";
    lastTaken_ = mark.Call;
    mark.Before = recording_.Images.size();
    recording_.Pauses.push_back(mark);
    return {};
  }

  std::string ReadEnd(const std::uint8_t* at, const std::uint8_t* end) {
    if (at == end) return "an end record cut short";
    const std::uint8_t reason = *at++;
    RecordingEnd closing;
    closing.Reason = static_cast<EndReason>(reason);
    if (!GetVarint(at, end, closing.Call) || !GetVarint(at, end, closing.Micros) || at != end)
      return "an end record of the wrong size";
    if (reason < static_cast<std::uint8_t>(EndReason::RunEnded) || reason > static_cast<std::uint8_t>(EndReason::DiskFull))
      return "an end record of an unknown reason";
    if (closing.Call < lastTaken_ || closing.Micros < micros_) return "an end record before the last image";
    recording_.Closed = true;
    recording_.End = closing;
    return {};
  }

  Recording& recording_;
  const std::size_t imageSize_;
  std::uint64_t call_ = 0;
  std::uint64_t micros_ = 0;
  std::uint64_t lastTaken_ = 0;  // the last call an image or a drop mark names
  std::vector<std::uint8_t> image_;  // as replay has it after the records read so far
};

}  // namespace

std::uint64_t Recording::LastCall() const noexcept {
  if (Closed) return End.Call;
  return Images.empty() ? 0 : Images.back().Call;
}

std::uint64_t Recording::LastMicros() const noexcept {
  if (Closed) return End.Micros;
  return Images.empty() ? 0 : Images.back().Micros;
}

Recording ReadRecording(std::vector<std::uint8_t> bytes) {
  Recording recording;
  recording.Bytes = std::move(bytes);
  std::size_t headerEnd = 0;
  recording.Refusal = ReadHeader(recording.Bytes, recording.Header, headerEnd);
  if (!recording.Refusal.empty()) return recording;
  if (recording.Header.ImageSize != kPlcImageSize) {
    recording.Refusal = "made for an image of " + std::to_string(recording.Header.ImageSize) +
                        " bytes; this image has " + std::to_string(kPlcImageSize);
    return recording;
  }
  RecordReader(recording, recording.Header.ImageSize).ReadFrom(headerEnd);
  if (recording.Images.empty())
    recording.Refusal = recording.Damage.empty() ? "it holds no image (nothing was recorded)"
                                                 : "it holds no sound image (" + recording.Damage + ")";
  return recording;
}

std::string ReadRecordingHeader(const std::vector<std::uint8_t>& firstBytes, RecordingHeader& header) {
  std::size_t headerEnd = 0;
  return ReadHeader(firstBytes, header, headerEnd);
}

void ApplyRuns(const Recording& recording, const ImageRecord& record, std::uint8_t* image) noexcept {
  ForEachRun(recording, record, [image](std::size_t offset, const std::uint8_t* bytes, std::size_t size) {
    std::memcpy(image + offset, bytes, size);
  });
}

}  // namespace ostrel::bridge
