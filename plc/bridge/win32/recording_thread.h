#pragma once
// Recording (Record=FILE): entry 36 queues every image it hands out (the
// change against the one queued before, within the bytes the bridge fills),
// and a writer thread of the bridge writes the queue to the file. Entry 36
// does no file access and never waits: a full queue drops images, and the
// writer marks the gap. The writer holds a reference on the library and
// leaves through FreeLibraryAndExitThread; DllMain never waits for it. It
// closes the recording by itself when every calling module is unloaded
// (bridge_life.h), when the size limit is reached or the disk is full, or
// when asked to (a new run begins). When the host pauses (IdleStopMs
// without an entry) it writes and flushes what is queued and leaves the
// recording open: the next entry 36 marks the pause and starts it again, so
// that one run makes one recording. It flushes the file to the disk every
// second.
#include <cstdint>
#include <string>
#include <vector>

#include "recording_format.h"
#include "recording_writer.h"

namespace ostrel::bridge {

struct RecordingPlan {
  std::string Path;  // the file, checked by LogPathFor's rules
  std::uint32_t QueueMiB = 16;
  std::uint32_t MaxMiB = 1024;
  std::vector<ByteRange> Ranges;  // the bytes the bridge fills
  std::string IniText;            // the ini the run was made with
  // Where the bytes go instead of the file at Path (a test's slow disk);
  // null: the file. It must outlive the recording.
  RecordingFile* Disk = nullptr;
};

// Where the writer's lines for the log go (from the writer's thread).
using RecordingNote = void (*)(const std::string& line);

// The host's side. Begin ends a recording under way first, keeps an
// existing file as NAME.old (when it cannot, the file stays and the new
// recording goes to the first free NAME-k.EXT, never over another file), and
// starts the writer; false (with a line for the log) when nothing is recorded.
bool BeginRecording(const RecordingPlan& plan, RecordingNote note) noexcept;
// Closes the recording under way or paused (its end record written) and
// waits, at most a few seconds, for the writer to end.
void EndRecording() noexcept;
// DllMain, the library going: a recording whose writer the system ended
// while it waited (the process exits right after its last step) gets its end
// record here, and the log its "recording closed" line; one ended in the
// middle of a write is said to be not closed. Waits for nothing; does
// nothing when the writer closed the recording itself.
void CloseRecordingAtDetach(bool processExits) noexcept;
// A recording was begun and its writer has not ended.
bool RecordingUnderWay() noexcept;
// The last recording was closed because the bridge's life ended (not by
// its size limit or a failure): the next entry 36 begins a new run.
bool RecordingEndedWithLife() noexcept;

// Entry 36, after the status records are in the image. fresh: a new
// snapshot; otherwise the image is the one the call before handed out. The
// first call after a pause marks it and starts the writer again.
void RecordImage(const std::uint8_t* image, bool fresh) noexcept;

}  // namespace ostrel::bridge
