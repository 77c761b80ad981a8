#include "replay_cursor.h"

#include <cstring>

#include "plc_image.h"

namespace ostrel::bridge {

ReplayCursor::ReplayCursor(RecordingSource& source)
    : reader_(source), refusal_(reader_.Open()), image_(new std::uint8_t[ostrel::kPlcImageSize]()) {}

void ReplayCursor::Rewind() noexcept {
  std::memset(image_.get(), 0, ostrel::kPlcImageSize);
  havePending_ = false;
  holding_ = false;
  pauseFirst_ = pauseCount_ = 0;
  imageCall_ = imageMicros_ = 0;
  closed_ = false;
  past_ = false;
  endReported_ = false;
  failureNoted_ = false;
  try {
    if (reader_.Restart().empty()) return;
  } catch (...) {  // no memory for the header's text: told as the file's failure below
  }
  pending_ = RecordEvent::Finished;  // nothing more to read
  havePending_ = true;
  ReplayNote note;
  note.What = ReplayNote::Kind::ReadFailed;
  Note(note);
  failureNoted_ = true;
}

void ReplayCursor::Note(const ReplayNote& note) noexcept {
  if (noteNext_ == noteCount_) noteNext_ = noteCount_ = 0;
  if (noteCount_ < kNotes)
    notes_[noteCount_++] = note;
  else
    ++notesLost_;
}

void ReplayCursor::ReleaseHeld() noexcept {
  if (!holding_) return;
  Note(held_);
  holding_ = false;
}

void ReplayCursor::HoldPause(std::uint64_t call, std::uint64_t micros) noexcept {
  if (pauseCount_ == kHeldPauses) {
    ++notesLost_;
    return;
  }
  pauses_[(pauseFirst_ + pauseCount_++) % kHeldPauses] = {EndReason::RunEnded, call, micros};
}

template <typename Reached>
void ReplayCursor::ReleasePassedPauses(Reached reached) noexcept {
  while (pauseCount_ > 0) {
    const RecordingEnd& pause = pauses_[pauseFirst_];
    if (!reached(pause.Call + 1, pause.Micros + 1)) return;
    ReplayNote note;
    note.What = ReplayNote::Kind::Paused;
    note.At = pause;
    Note(note);
    pauseFirst_ = (pauseFirst_ + 1) % kHeldPauses;
    --pauseCount_;
  }
}

template <typename Reached>
void ReplayCursor::Advance(Reached reached) noexcept {
  for (;;) {
    ReleasePassedPauses(reached);
    if (!havePending_) {
      pending_ = reader_.Next();
      havePending_ = true;
    }
    ReplayNote note;
    switch (pending_) {
      case RecordEvent::Image:
      case RecordEvent::Key:
        if (!reached(reader_.Call(), reader_.Micros())) return;
        reader_.ApplyTo(image_.get());
        imageCall_ = reader_.Call();
        imageMicros_ = reader_.Micros();
        ReleaseHeld();
        break;
      case RecordEvent::Dropped:
        // Held, so that the replay can look past it: told with the image
        // after it, or (Calls) once the gap's first call is reached.
        ReleaseHeld();
        note.What = ReplayNote::Kind::Dropped;
        note.Drop = reader_.Drop();
        held_ = note;
        holding_ = true;
        break;
      case RecordEvent::Pause:
        // The host paused after this call: told when the replay goes past it.
        // Taken now, not left pending: a pause after the last image must not
        // hide that no image follows (the end of an unclosed recording is its
        // last image), nor an image whose time is before the pause's.
        HoldPause(reader_.Call(), reader_.Micros());
        break;
      case RecordEvent::Damaged:
        // Told with the key image it resumes at (or at the end).
        ReleaseHeld();
        note.What = ReplayNote::Kind::Damaged;
        note.Damage = reader_.Damage();
        held_ = note;
        holding_ = true;
        break;
      case RecordEvent::End:
        closed_ = true;
        endCall_ = reader_.Call();
        endMicros_ = reader_.Micros();
        return;  // it stays: nothing follows it
      case RecordEvent::Finished:
        if (reader_.ReadFailed() && !failureNoted_) {
          failureNoted_ = true;
          note.What = ReplayNote::Kind::ReadFailed;
          Note(note);
        }
        return;
    }
    havePending_ = false;
  }
}

const std::uint8_t* ReplayCursor::AtCall(std::uint64_t call) noexcept {
  if (!refusal_.empty()) return image_.get();
  if (call < lastCall_) Rewind();
  lastCall_ = call;
  Advance([call](std::uint64_t at, std::uint64_t) { return at <= call; });
  if (holding_ && held_.What == ReplayNote::Kind::Dropped && held_.Drop.First <= call) ReleaseHeld();
  if (AtEnd() && call > LastCall()) {
    past_ = true;
    ReleaseHeld();
  }
  return image_.get();
}

const std::uint8_t* ReplayCursor::AtMicros(std::uint64_t micros) noexcept {
  if (!refusal_.empty()) return image_.get();
  if (micros < lastMicros_) Rewind();
  lastMicros_ = micros;
  Advance([micros](std::uint64_t, std::uint64_t at) { return at <= micros; });
  if (AtEnd() && micros > LastMicros()) {
    past_ = true;
    ReleaseHeld();
  }
  return image_.get();
}

bool ReplayCursor::HoldsAnImage() noexcept {
  if (!refusal_.empty()) return false;
  Advance([](std::uint64_t, std::uint64_t) { return false; });
  return imageCall_ > 0 || pending_ == RecordEvent::Image || pending_ == RecordEvent::Key;
}

bool ReplayCursor::TakeEnded() noexcept {
  if (!past_ || endReported_) return false;
  endReported_ = true;
  return true;
}

const ReplayNote* ReplayCursor::TakeNote() noexcept {
  if (noteNext_ >= noteCount_) return nullptr;
  return &notes_[noteNext_++];
}

}  // namespace ostrel::bridge
