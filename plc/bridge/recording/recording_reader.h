#pragma once
// Reading a recording, forward, in memory bounded by one window of the file
// whatever its size: the header, then one checked record at a time. A
// record that is cut short, fails its CRC or makes no sense is damage: a
// version-1 file ends there (everything before it replays); from version 2
// on, the reader looks for the next key record whose frame and CRC are sound
// and goes on from it, reporting the stretch it passed over. A file that is
// not a recording, of another version or image size, is refused with the
// reason.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "recording_format.h"
#include "recording_source.h"

namespace ostrel::bridge {

// A part of the file that could not be read: bytes FromByte..ToByte-1, lost
// from the last sound record (its call and time) up to the key record it
// resumed at (its call and time); Resumed false: to the file's end.
struct DamagedStretch {
  const char* Reason = "";  // of the first bad record, e.g. "a record with a wrong CRC"
  std::uint64_t FromByte = 0;
  std::uint64_t ToByte = 0;
  std::uint64_t FromCall = 0;
  std::uint64_t ToCall = 0;
  std::uint64_t FromMicros = 0;
  std::uint64_t ToMicros = 0;
  bool Resumed = false;
};

struct RecordingEnd {
  EndReason Reason = EndReason::RunEnded;
  std::uint64_t Call = 0;
  std::uint64_t Micros = 0;
};

// What a record stands for, as RecordReader::Next returns it.
enum class RecordEvent : std::uint8_t { Image, Key, Dropped, Pause, End, Damaged, Finished };

class RecordReader {
 public:
  // The bytes read from source at a time, and so the reader's memory.
  static constexpr std::size_t kWindowBytes = 1u << 20;

  // source must outlive the reader.
  explicit RecordReader(RecordingSource& source);

  // Reads the header from the start of the source; empty, or why the file is refused.
  std::string Open();
  // Rewinds the source and opens it again (a replay that starts again).
  std::string Restart();
  const RecordingHeader& Header() const noexcept { return header_; }

  // The next record, checked. Damaged comes once per damaged stretch, before
  // the key record it resumed at; Finished for good at the end of the file,
  // after a stretch not resumed, or when the source failed (ReadFailure()).
  RecordEvent Next() noexcept;

  // The record Next returned last. Image, Key, Pause, End: its call and time.
  std::uint64_t Call() const noexcept { return eventCall_; }
  std::uint64_t Micros() const noexcept { return eventMicros_; }
  const DropGap& Drop() const noexcept { return drop_; }
  EndReason Reason() const noexcept { return reason_; }
  const DamagedStretch& Damage() const noexcept { return damage_; }
  // Calls run(offset, bytes, size) for each run of the Image (or, for a
  // Key, each filled range) record Next returned last.
  template <typename Run>
  void ForEachRun(Run run) const noexcept;
  // Writes the Image or Key record's bytes into image; returns how many bytes changed.
  std::uint64_t ApplyTo(std::uint8_t* image) const noexcept;
  std::uint64_t RunCount() const noexcept { return runs_; }

  // The bytes taken so far (at Finished: the file's size).
  std::uint64_t BytesRead() const noexcept { return base_ + end_; }
  // The source failed (and the reader took it as the file's end); ReadFailure says why.
  bool ReadFailed() const noexcept { return source_.Failed(); }
  std::string ReadFailure() const { return source_.Failure(); }

 private:
  // At least want bytes from the current record's start in the window (fewer at the end).
  std::size_t Ensure(std::size_t want) noexcept;
  // Checks the record at begin_; empty, or what is wrong. size: its frame's bytes.
  const char* CheckRecord(RecordEvent& event, std::size_t& size) noexcept;
  const char* ReadBody(const std::uint8_t* at, const std::uint8_t* end, RecordEvent& event) noexcept;
  const char* ReadImage(const std::uint8_t* at, const std::uint8_t* end) noexcept;
  const char* CheckRuns(const std::uint8_t* at, const std::uint8_t* end) noexcept;
  const char* ReadKey(const std::uint8_t* at, const std::uint8_t* end) noexcept;
  const char* ReadDropped(const std::uint8_t* at, const std::uint8_t* end) noexcept;
  const char* ReadPoint(const std::uint8_t* at, const std::uint8_t* end, bool end_record) noexcept;
  bool InRanges(std::uint64_t offset, std::uint64_t size) const noexcept;
  // After damage at begin_: the stretch to the next sound key record (or the end).
  RecordEvent Resynchronise(const char* reason) noexcept;
  bool IsSoundKeyAt(std::size_t at) noexcept;

  RecordingSource& source_;
  RecordingHeader header_;
  std::unique_ptr<std::uint8_t[]> window_;
  std::uint64_t base_ = 0;  // the file offset of window_[0]
  std::size_t begin_ = 0;   // the next record's start in the window
  std::size_t end_ = 0;     // the window's bytes read
  bool sourceEnded_ = false;
  bool finished_ = false;
  bool closed_ = false;
  std::uint64_t filledBytes_ = 0;
  std::uint64_t call_ = 0;       // the last image or key record's
  std::uint64_t micros_ = 0;
  std::uint64_t lastTaken_ = 0;  // the last call any record names
  // The record returned last.
  std::uint64_t eventCall_ = 0;
  std::uint64_t eventMicros_ = 0;
  const std::uint8_t* runsAt_ = nullptr;
  const std::uint8_t* runsEnd_ = nullptr;
  bool key_ = false;
  std::uint64_t runs_ = 0;
  DropGap drop_;
  EndReason reason_ = EndReason::RunEnded;
  DamagedStretch damage_;
};

template <typename Run>
void RecordReader::ForEachRun(Run run) const noexcept {
  const std::uint8_t* at = runsAt_;
  if (key_) {
    for (const ByteRange& range : header_.Ranges) {
      run(static_cast<std::size_t>(range.Offset), at, static_cast<std::size_t>(range.Bytes));
      at += range.Bytes;
    }
    return;
  }
  std::uint64_t lastEnd = 0;
  while (at < runsEnd_) {
    std::uint64_t gap = 0, size = 0;
    GetVarint(at, runsEnd_, gap);
    GetVarint(at, runsEnd_, size);
    run(static_cast<std::size_t>(lastEnd + gap), at, static_cast<std::size_t>(size));
    at += size;
    lastEnd += gap + size;
  }
}

// What one reading of a whole recording found: counts, the first few of
// each kind of event, how it ends. Its memory does not grow with the file.
struct Recording {
  // Events listed one by one; the rest are only counted.
  static constexpr std::size_t kListed = 5;

  std::string Refusal;  // empty: the recording can be replayed
  RecordingHeader Header;
  std::uint64_t FileBytes = 0;
  std::uint64_t ImageRecords = 0;
  std::uint64_t KeyRecords = 0;
  std::uint64_t ChangedBytes = 0;  // bytes whose value an image record changed
  std::uint64_t Runs = 0;
  std::uint64_t DropMarks = 0;
  std::uint64_t DroppedImages = 0;
  std::vector<DropGap> Drops;  // the first kListed
  std::uint64_t Pauses = 0;
  std::vector<RecordingEnd> PausesAt;  // the first kListed (Reason unused)
  std::uint64_t DamagedStretches = 0;
  std::uint64_t DamagedBytes = 0;
  std::vector<DamagedStretch> Damage;  // the first kListed
  std::string ReadFailure;             // the source failed before the end
  bool Closed = false;                 // an end record was read
  RecordingEnd End;
  std::uint64_t LastImageCall = 0;
  std::uint64_t LastImageMicros = 0;

  // The last call and its time the recording covers: the end record's, or
  // the last image's when it was not closed.
  std::uint64_t LastCall() const noexcept { return Closed ? End.Call : LastImageCall; }
  std::uint64_t LastMicros() const noexcept { return Closed ? End.Micros : LastImageMicros; }
};

// A recording's first bytes that always hold its whole header: the magic,
// the version (u16), the size of the rest (u32) and the rest.
constexpr std::size_t kMostHeaderFileBytes =
    kRecordingMagicBytes + sizeof(std::uint16_t) + sizeof(std::uint32_t) + kMaxHeaderBytes;
// The header alone, from the file's first bytes (at most kMostHeaderFileBytes
// are looked at), for a look at what a recording fills without reading its
// records: the reason it is refused, or empty.
std::string ReadRecordingHeader(const std::vector<std::uint8_t>& firstBytes, RecordingHeader& header);

// The end record when it is the file's last record, sound, read from the
// file's tail alone (its call and time are absolute): a closed recording's
// span without reading it all. False when the file does not end with one.
// The source's position is then anywhere.
bool ReadClosingRecord(RecordingSource& source, RecordingEnd& end) noexcept;

// Reads the whole recording once, from the source's start.
Recording ReadRecording(RecordingSource& source);
Recording ReadRecording(const std::vector<std::uint8_t>& bytes);

}  // namespace ostrel::bridge
