#include "recording_writer.h"

#include <cstring>

#include "crc32.h"

namespace ostrel::bridge {
namespace {

constexpr std::size_t kSizeFieldBytes = 4;
constexpr std::size_t kCrcBytes = 4;
constexpr std::uint16_t kFirstKeyVersion = 2;
// Bytes gathered before one write to the file.
constexpr std::size_t kBatchBytes = 64u << 10;
// Room kept below the limit for the end record.
constexpr std::size_t kEndRecordReserve = kRecordFrameBytes + 1 + 1 + 2 * kMaxVarintBytes;

std::string CallRange(std::uint64_t first, std::uint64_t last) {
  return first == last ? "call " + std::to_string(first)
                       : "calls " + std::to_string(first) + ".." + std::to_string(last);
}

}  // namespace

RecordingWriter::RecordingWriter(RecordQueue& queue, RecordingFile& file, std::uint64_t maxBytes)
    : queue_(queue), file_(file), maxBytes_(maxBytes) {
  batch_.reserve(kBatchBytes + kMaxRecordBody + kRecordFrameBytes);
}

bool RecordingWriter::Begin(const RecordingHeader& header, std::vector<std::string>& notes) {
  ranges_ = header.Ranges;
  image_.assign(header.ImageSize, 0);
  filledBytes_ = 0;
  bool inImage = true;
  for (const ByteRange& range : ranges_) {
    filledBytes_ += range.Bytes;
    inImage = inImage && static_cast<std::uint64_t>(range.Offset) + range.Bytes <= image_.size();
  }
  keys_ = header.Version >= kFirstKeyVersion && filledBytes_ > 0 && inImage;
  if (keys_) key_.reserve(kRecordFrameBytes + 1 + 2 * kMaxVarintBytes + filledBytes_);
  const std::vector<std::uint8_t> bytes = EncodeHeader(header);
  batch_.assign(bytes.begin(), bytes.end());
  if (bytes.size() + kEndRecordReserve <= maxBytes_ && FlushBatch()) return true;
  const bool full = bytes.size() + kEndRecordReserve <= maxBytes_ && file_.DiskFull();
  batch_.clear();
  notes.push_back(bytes.size() + kEndRecordReserve > maxBytes_
                      ? "recording: its header alone passes RecordMaxMiB; nothing is recorded"
                      : full ? "recording: the disk is full; nothing is recorded"
                             : "recording: the file could not be written; nothing is recorded");
  ended_ = true;
  queue_.Close();
  return false;
}

void RecordingWriter::Pump(std::vector<std::string>& notes) {
  while (!ended_ && queue_.Take(frame_)) TakeRecord(frame_, notes);
  if (!ended_ && !FlushBatch()) StopOnFailedWrite(notes);
}

void RecordingWriter::TakeRecord(const std::vector<std::uint8_t>& frame, std::vector<std::string>& notes) {
  if (onDisk_.Totals.FileBytes + batch_.size() + frame.size() + kCrcBytes + kEndRecordReserve > maxBytes_)
    return Stop(EndReason::SizeLimit, notes);
  const std::uint8_t* at = frame.data() + kSizeFieldBytes;
  const std::uint8_t* end = frame.data() + frame.size();
  const auto kind = static_cast<RecordKind>(*at++);
  std::uint64_t first = 0, second = 0, third = 0;
  GetVarint(at, end, first);
  GetVarint(at, end, second);
  if (kind == RecordKind::Image) {
    imageCall_ += first;
    imageMicros_ += second;
    if (imageCall_ > taken_.Call) taken_.Call = imageCall_;
    if (imageMicros_ > taken_.Micros) taken_.Micros = imageMicros_;
    ++taken_.Totals.Images;
    if (keys_) ApplyRuns(at, end);
  } else if (kind == RecordKind::Dropped) {
    GetVarint(at, end, third);
    taken_.Totals.DroppedImages += first;
    if (third > taken_.Call) taken_.Call = third;
    NoteGap(first, second, third);
  } else if (kind == RecordKind::Pause) {
    // Absolute, unlike an image's: the image chain's own numbers stay as they are.
    if (first > taken_.Call) taken_.Call = first;
    if (second > taken_.Micros) taken_.Micros = second;
    ++taken_.Totals.Pauses;
  }
  Append(frame.data(), frame.size());
  bytesSinceKey_ += frame.size() + kCrcBytes;
  if (kind == RecordKind::Image) MaybeWriteKey();
  if (batch_.size() >= kBatchBytes && !FlushBatch()) StopOnFailedWrite(notes);
}

void RecordingWriter::NoteGap(std::uint64_t images, std::uint64_t first, std::uint64_t last) {
  if (untold_.Gaps == 0) untold_.FirstCall = first;
  ++untold_.Gaps;
  untold_.Images += images;
  untold_.LastCall = last;
}

void RecordingWriter::SayDrops(std::vector<std::string>& notes) {
  if (untold_.Gaps == 0) return;
  const std::string calls = CallRange(untold_.FirstCall, untold_.LastCall);
  notes.push_back(untold_.Gaps == 1
                      ? "recording: " + std::to_string(untold_.Images) + " images dropped (" + calls +
                            "): the file was not written fast enough; the recording marks the gap"
                      : "recording: " + std::to_string(untold_.Images) + " images dropped in " +
                            std::to_string(untold_.Gaps) + " gaps (" + calls +
                            "): the file was not written fast enough; the recording marks every gap");
  untold_ = UntoldDrops();
}

void RecordingWriter::ApplyRuns(const std::uint8_t* at, const std::uint8_t* end) noexcept {
  // The recorder wrote these runs inside the filled ranges; a run past the
  // image is cut rather than trusted.
  std::uint64_t lastEnd = 0;
  while (at < end) {
    std::uint64_t gap = 0, size = 0;
    if (!GetVarint(at, end, gap) || !GetVarint(at, end, size) || size > static_cast<std::uint64_t>(end - at)) return;
    const std::uint64_t offset = lastEnd + gap;
    if (offset < image_.size())
      std::memcpy(image_.data() + offset, at,
                  static_cast<std::size_t>(size < image_.size() - offset ? size : image_.size() - offset));
    at += size;
    lastEnd = offset + size;
  }
}

// A key after kKeyEveryBytes of records or kKeyEveryMicros of recorded time,
// but only once kKeyShareDivisor keys' worth of records came since the last;
// none when it would take the room kept for the end record.
void RecordingWriter::MaybeWriteKey() {
  const std::uint64_t keyBytes = kRecordFrameBytes + 1 + 2 * kMaxVarintBytes + filledBytes_;
  if (!keys_ || bytesSinceKey_ < kKeyShareDivisor * keyBytes) return;
  if (bytesSinceKey_ < kKeyEveryBytes && imageMicros_ - keyMicros_ < kKeyEveryMicros) return;
  if (onDisk_.Totals.FileBytes + batch_.size() + keyBytes + kEndRecordReserve > maxBytes_) return;
  key_.clear();
  PutU32(key_, 0);  // the body's size, once known
  key_.push_back(static_cast<std::uint8_t>(RecordKind::Key));
  PutVarint(key_, imageCall_);
  PutVarint(key_, imageMicros_);
  for (const ByteRange& range : ranges_)
    key_.insert(key_.end(), image_.begin() + range.Offset, image_.begin() + range.Offset + range.Bytes);
  const std::uint32_t body = static_cast<std::uint32_t>(key_.size() - kSizeFieldBytes);
  for (std::size_t k = 0; k < kSizeFieldBytes; ++k) key_[k] = static_cast<std::uint8_t>(body >> (8 * k));
  Append(key_.data(), key_.size());
  ++taken_.Totals.KeyImages;
  bytesSinceKey_ = 0;
  keyMicros_ = imageMicros_;
}

void RecordingWriter::Append(const std::uint8_t* frame, std::size_t size) {
  const std::size_t start = batch_.size();
  batch_.insert(batch_.end(), frame, frame + size);
  // The CRC covers the size field and the body.
  PutU32(batch_, Crc32(batch_.data() + start, size));
}

bool RecordingWriter::FlushBatch() {
  if (batch_.empty()) return true;
  if (!file_.Write(batch_.data(), batch_.size())) return false;
  taken_.Totals.FileBytes = onDisk_.Totals.FileBytes + batch_.size();
  onDisk_ = taken_;
  batch_.clear();
  return true;
}

void RecordingWriter::Finish(EndReason reason, std::uint64_t lastCall, std::uint64_t lastMicros,
                             std::vector<std::string>& notes, const DropGap& openGap) {
  Pump(notes);
  if (ended_) return;
  if (openGap.Images > 0 && openGap.First > taken_.Call) WriteGap(openGap, notes);
  SayDrops(notes);
  if (ended_) return;
  // The recorder's last call is never behind what was written.
  WriteEnd(reason, lastCall > taken_.Call ? lastCall : taken_.Call,
           lastMicros > taken_.Micros ? lastMicros : taken_.Micros);
  if (!FlushBatch()) notes.push_back("recording: the file could not be written; its end record is missing");
  ended_ = true;
  queue_.Close();
}

void RecordingWriter::WriteGap(const DropGap& gap, std::vector<std::string>& notes) {
  std::vector<std::uint8_t> body = {static_cast<std::uint8_t>(RecordKind::Dropped)};
  PutVarint(body, gap.Images);
  PutVarint(body, gap.First);
  PutVarint(body, gap.Last);
  std::vector<std::uint8_t> frame;
  PutU32(frame, static_cast<std::uint32_t>(body.size()));
  frame.insert(frame.end(), body.begin(), body.end());
  TakeRecord(frame, notes);
}

namespace {

// The end record's size field and body, its CRC still to come.
std::vector<std::uint8_t> EndFrame(EndReason reason, std::uint64_t call, std::uint64_t micros) {
  std::vector<std::uint8_t> body = {static_cast<std::uint8_t>(RecordKind::End), static_cast<std::uint8_t>(reason)};
  PutVarint(body, call);
  PutVarint(body, micros);
  std::vector<std::uint8_t> frame;
  PutU32(frame, static_cast<std::uint32_t>(body.size()));
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}

}  // namespace

void RecordingWriter::WriteEnd(EndReason reason, std::uint64_t call, std::uint64_t micros) {
  const std::vector<std::uint8_t> frame = EndFrame(reason, call, micros);
  Append(frame.data(), frame.size());
}

bool RecordingWriter::FinishCutShort(EndReason reason, std::uint64_t lastCall, std::uint64_t lastMicros) {
  if (ended_) return false;
  ended_ = true;
  if (!file_.Cut(onDisk_.Totals.FileBytes)) return false;
  std::vector<std::uint8_t> frame = EndFrame(reason, lastCall > onDisk_.Call ? lastCall : onDisk_.Call,
                                             lastMicros > onDisk_.Micros ? lastMicros : onDisk_.Micros);
  PutU32(frame, Crc32(frame.data(), frame.size()));
  if (!file_.Write(frame.data(), frame.size())) return false;
  onDisk_.Totals.FileBytes += frame.size();
  taken_ = onDisk_;
  return true;
}

void RecordingWriter::StopOnFailedWrite(std::vector<std::string>& notes) {
  Stop(file_.DiskFull() ? EndReason::DiskFull : EndReason::WriteFailed, notes);
}

void RecordingWriter::Stop(EndReason reason, std::vector<std::string>& notes) {
  SayDrops(notes);
  if (reason == EndReason::SizeLimit) {
    WriteEnd(reason, taken_.Call, taken_.Micros);
    const bool written = FlushBatch();
    notes.push_back("recording ended at " + std::to_string(onDisk_.Totals.FileBytes) +
                    " bytes, its limit (RecordMaxMiB); the run goes on unrecorded" +
                    (written ? "" : ", and the file could not be written"));
  } else if (reason == EndReason::DiskFull) {
    // The file keeps what was written whole; the records of the failed write
    // are gone, and the end record (a few bytes) goes where they began.
    batch_.clear();
    taken_ = onDisk_;
    const bool cut = file_.Cut(onDisk_.Totals.FileBytes);
    if (cut) WriteEnd(reason, taken_.Call, taken_.Micros);
    const bool closed = cut && FlushBatch();
    if (!closed) file_.Cut(onDisk_.Totals.FileBytes);
    const RecordingTotals& totals = onDisk_.Totals;
    notes.push_back("recording ended: the disk was full; the file holds " + std::to_string(totals.Images) +
                    " images up to call " + std::to_string(onDisk_.Call) + " (" + std::to_string(totals.FileBytes) +
                    " bytes), " + std::to_string(totals.DroppedImages) + " dropped" +
                    (closed ? "" : ", and no end record") + "; the run goes on unrecorded");
  } else {
    batch_.clear();
    notes.push_back("recording ended: the file could not be written; the run goes on unrecorded");
  }
  ended_ = true;
  queue_.Close();
}

}  // namespace ostrel::bridge
