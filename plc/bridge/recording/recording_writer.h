#pragma once
// The recording's writer: the consumer of the record queue, on a thread of
// its own. It frames every queued record with its CRC-32 and writes it to
// the file through the RecordingFile seam, in batches; it ends recording
// (never the run) when the file would pass its size limit or cannot be
// written, and closes the queue so that entry 36 stops queueing. What the
// log should say comes back as notes. From version 2 on it keeps its own copy
// of the image as the records build it and writes it whole as a key record
// now and then (recording_format.h says when), so that a damaged stretch of
// the file costs only the records up to the next key.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "record_queue.h"
#include "recording_format.h"

namespace ostrel::bridge {

// Where the recording's bytes go: Win32 writes a file, tests memory, a slow
// or a full disk.
class RecordingFile {
 public:
  virtual ~RecordingFile() = default;
  // All of bytes, or false.
  virtual bool Write(const std::uint8_t* bytes, std::size_t size) = 0;
  // After a Write that failed: whether the disk had no room.
  virtual bool DiskFull() const { return false; }
  // Cuts the file back to its first size bytes (what a failed Write left
  // of its bytes taken away); false when it cannot.
  virtual bool Cut(std::uint64_t size) {
    (void)size;
    return false;
  }
};

struct RecordingTotals {
  std::uint64_t FileBytes = 0;
  std::uint64_t Images = 0;
  std::uint64_t DroppedImages = 0;
  std::uint64_t Pauses = 0;
  std::uint64_t KeyImages = 0;
};

class RecordingWriter {
 public:
  // maxBytes: the file's limit, header and end record included.
  RecordingWriter(RecordQueue& queue, RecordingFile& file, std::uint64_t maxBytes);

  // The header first; false (and recording ended) when it cannot be written.
  bool Begin(const RecordingHeader& header, std::vector<std::string>& notes);
  // Writes every record queued so far. The gaps it takes are noted by SayDrops.
  void Pump(std::vector<std::string>& notes);
  // One line for the gaps taken since the last one (none: no line); the
  // writer's thread calls it at most once a second, so that a slow disk's
  // many gaps make few lines. Finish and the end of recording call it too.
  void SayDrops(std::vector<std::string>& notes);
  // Pumps, then closes the recording with its end record: the run's last
  // call and its time, as the recorder saw them; a gap the recorder still
  // holds open (the run's last images dropped) is marked before it.
  void Finish(EndReason reason, std::uint64_t lastCall, std::uint64_t lastMicros, std::vector<std::string>& notes,
              const DropGap& openGap = {});

  // The writer's thread was ended inside its work (the process exits, and
  // the system ended the thread first): the bytes it may have been writing
  // are cut away, back to the last batch known whole on disk, and the end
  // record follows them, written past the queue and the batch the thread
  // left, which may be half changed. False when the file cannot be cut
  // back or written: it then ends where the thread left it.
  bool FinishCutShort(EndReason reason, std::uint64_t lastCall, std::uint64_t lastMicros);

  // Nothing more is written: finished, the limit reached, or the file failed.
  bool Ended() const noexcept { return ended_; }
  const RecordingTotals& Totals() const noexcept { return taken_.Totals; }

 private:
  // What the file holds of the run, up to the last record taken (or, in
  // OnDisk_, the last one written to the file).
  struct Progress {
    RecordingTotals Totals;
    std::uint64_t Call = 0;  // the last call an image, a drop or a pause mark names
    std::uint64_t Micros = 0;
  };
  // Gaps taken and not yet told in the log.
  struct UntoldDrops {
    std::uint64_t Gaps = 0;
    std::uint64_t Images = 0;
    std::uint64_t FirstCall = 0;
    std::uint64_t LastCall = 0;
  };

  void TakeRecord(const std::vector<std::uint8_t>& frame, std::vector<std::string>& notes);
  void NoteGap(std::uint64_t images, std::uint64_t first, std::uint64_t last);
  void Append(const std::uint8_t* frame, std::size_t size);
  bool FlushBatch();
  void WriteEnd(EndReason reason, std::uint64_t call, std::uint64_t micros);
  void WriteGap(const DropGap& gap, std::vector<std::string>& notes);
  void Stop(EndReason reason, std::vector<std::string>& notes);
  void StopOnFailedWrite(std::vector<std::string>& notes);
  // The image record's runs (after its two varints at..end) written over image_.
  void ApplyRuns(const std::uint8_t* at, const std::uint8_t* end) noexcept;
  void MaybeWriteKey();

  RecordQueue& queue_;
  RecordingFile& file_;
  const std::uint64_t maxBytes_;
  std::vector<std::uint8_t> frame_;
  std::vector<std::uint8_t> batch_;
  Progress taken_;
  Progress onDisk_;
  UntoldDrops untold_;
  std::uint64_t imageCall_ = 0;  // the last image record's, as written
  std::uint64_t imageMicros_ = 0;
  bool ended_ = false;
  // Key records: off when the header's version has none or nothing is filled.
  bool keys_ = false;
  std::vector<ByteRange> ranges_;
  std::vector<std::uint8_t> image_;
  std::uint64_t filledBytes_ = 0;
  std::uint64_t bytesSinceKey_ = 0;
  std::uint64_t keyMicros_ = 0;
  std::vector<std::uint8_t> key_;
};

}  // namespace ostrel::bridge
