#include "replay_cursor.h"

#include <cstring>

namespace ostrel::bridge {

ReplayCursor::ReplayCursor(const Recording& recording)
    : recording_(recording), image_(new std::uint8_t[recording.Header.ImageSize]()) {}

void ReplayCursor::Rewind() noexcept {
  std::memset(image_.get(), 0, recording_.Header.ImageSize);
  next_ = 0;
  nextDrop_ = 0;
  dropsPassed_ = 0;
  past_ = false;
  endReported_ = false;
}

template <typename Reached>
void ReplayCursor::AdvanceWhile(Reached reached) noexcept {
  const std::vector<ImageRecord>& images = recording_.Images;
  while (next_ < images.size() && reached(images[next_])) {
    ApplyRuns(recording_, images[next_], image_.get());
    ++next_;
  }
  const std::vector<DropMark>& drops = recording_.Drops;
  while (dropsPassed_ < drops.size() && drops[dropsPassed_].Before < next_) ++dropsPassed_;
}

template <typename Reached>
void ReplayCursor::PassTrailingGaps(Reached reached) noexcept {
  const std::vector<DropMark>& drops = recording_.Drops;
  if (next_ < recording_.Images.size()) return;
  while (dropsPassed_ < drops.size() && reached(drops[dropsPassed_])) ++dropsPassed_;
}

const std::uint8_t* ReplayCursor::AtCall(std::uint64_t call) noexcept {
  if (call < lastCall_) Rewind();
  lastCall_ = call;
  AdvanceWhile([call](const ImageRecord& record) { return record.Call <= call; });
  PassTrailingGaps([call](const DropMark& mark) { return mark.FirstCall <= call; });
  if (call > recording_.LastCall()) past_ = true;
  return image_.get();
}

const std::uint8_t* ReplayCursor::AtMicros(std::uint64_t micros) noexcept {
  if (micros < lastMicros_) Rewind();
  lastMicros_ = micros;
  AdvanceWhile([micros](const ImageRecord& record) { return record.Micros <= micros; });
  if (micros > recording_.LastMicros()) past_ = true;
  // A gap after the last image has no time of its own: it is passed at the end.
  PassTrailingGaps([this](const DropMark&) { return past_; });
  return image_.get();
}

bool ReplayCursor::TakeEnded() noexcept {
  if (!past_ || endReported_) return false;
  endReported_ = true;
  return true;
}

const DropMark* ReplayCursor::TakeDropPassed() noexcept {
  if (nextDrop_ >= dropsPassed_) return nullptr;
  return &recording_.Drops[nextDrop_++];
}

}  // namespace ostrel::bridge
