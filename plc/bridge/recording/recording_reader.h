#pragma once
// Reading a recording: the header, then every record up to the first one
// that is damaged (cut short, a wrong CRC, or contents that make no sense),
// so that a recording cut short by a crash or a pulled plug gives everything
// before the damage. A file that is not a recording, of another version or
// image size, or without a single image, is refused with the reason.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "recording_format.h"

namespace ostrel::bridge {

// One image record: its call (from 1) and time, and where its runs lie in
// the file's bytes.
struct ImageRecord {
  std::uint64_t Call = 0;
  std::uint64_t Micros = 0;
  std::size_t RunsAt = 0;
  std::size_t RunsBytes = 0;
};

// A gap: Images images of calls FirstCall..LastCall were not recorded. It
// stands before the image record Before (the index in Images).
struct DropMark {
  std::uint64_t Images = 0;
  std::uint64_t FirstCall = 0;
  std::uint64_t LastCall = 0;
  std::size_t Before = 0;
};

// The host paused after call Call (at Micros) and the run went on; it
// stands before the image record Before (the index in Images).
struct PauseMark {
  std::uint64_t Call = 0;
  std::uint64_t Micros = 0;
  std::size_t Before = 0;
};

struct RecordingEnd {
  EndReason Reason = EndReason::RunEnded;
  std::uint64_t Call = 0;
  std::uint64_t Micros = 0;
};

struct Recording {
  std::string Refusal;  // empty: the recording can be replayed
  RecordingHeader Header;
  std::vector<std::uint8_t> Bytes;  // the whole file
  std::vector<ImageRecord> Images;
  std::vector<DropMark> Drops;
  std::vector<PauseMark> Pauses;
  bool Closed = false;  // an end record was read
  RecordingEnd End;
  // Where reading stopped when a record was damaged (empty Damage: at the
  // file's end): the offset of the first byte not taken, and why.
  std::string Damage;
  std::size_t SoundBytes = 0;
  std::uint64_t ChangedBytes = 0;  // bytes whose value an image record changed
  std::uint64_t Runs = 0;

  // The last call and its time the recording covers: the end record's, or
  // the last image's when it was not closed.
  std::uint64_t LastCall() const noexcept;
  std::uint64_t LastMicros() const noexcept;
};

Recording ReadRecording(std::vector<std::uint8_t> bytes);

// A recording's first bytes that always hold its whole header: the magic,
// the version (u16), the size of the rest (u32) and the rest.
constexpr std::size_t kMostHeaderFileBytes =
    kRecordingMagicBytes + sizeof(std::uint16_t) + sizeof(std::uint32_t) + kMaxHeaderBytes;
// The header alone, from the file's first bytes (at most kMostHeaderFileBytes
// are looked at), for a look at what a recording fills without reading its
// records: the reason it is refused, or empty.
std::string ReadRecordingHeader(const std::vector<std::uint8_t>& firstBytes, RecordingHeader& header);

// Calls run(offset, bytes, size) for each of an image record's runs
// (checked by ReadRecording), in order.
template <typename Run>
void ForEachRun(const Recording& recording, const ImageRecord& record, Run run) noexcept {
  const std::uint8_t* at = recording.Bytes.data() + record.RunsAt;
  const std::uint8_t* end = at + record.RunsBytes;
  std::uint64_t lastEnd = 0;
  while (at < end) {
    std::uint64_t gap = 0, size = 0;
    GetVarint(at, end, gap);
    GetVarint(at, end, size);
    run(static_cast<std::size_t>(lastEnd + gap), at, static_cast<std::size_t>(size));
    at += size;
    lastEnd += gap + size;
  }
}

// Applies an image record's runs to image.
void ApplyRuns(const Recording& recording, const ImageRecord& record, std::uint8_t* image) noexcept;

}  // namespace ostrel::bridge
