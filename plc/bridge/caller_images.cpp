#include "caller_images.h"

#include <cstring>

namespace ostrel::bridge {

CallerImages::CallerImages(std::uint8_t* firstImage) noexcept {
  slots_[0].Image = firstImage;
  for (int k = 1; k < kMostCallers; ++k) slots_[k].Image = others_[k - 1];
}

int CallerImages::SlotOf(std::uint32_t caller, double nowMs) noexcept {
  int oldest = kRefused;
  for (int k = 0; k < used_; ++k) {
    if (slots_[k].Caller == caller) {
      slots_[k].LastCallMs = nowMs;
      return k;
    }
    if (oldest == kRefused || slots_[k].LastCallMs < slots_[oldest].LastCallMs) oldest = k;
  }
  int slot = kRefused;
  if (used_ < kMostCallers) slot = used_++;
  else if (nowMs - slots_[oldest].LastCallMs >= kIdleSlotMs || nowMs < slots_[oldest].LastCallMs) slot = oldest;
  if (slot == kRefused) return kRefused;
  // The buffer keeps its generation: what it holds is still that snapshot.
  slots_[slot].Caller = caller;
  slots_[slot].LastCallMs = nowMs;
  return slot;
}

std::uint8_t* CallerImages::Current(int slot) noexcept {
  Slot& mine = slots_[slot];
  if (mine.Generation != generation_) {
    if (snapshotSlot_ == kRefused) std::memset(mine.Image, 0, kPlcImageSize);
    else std::memcpy(mine.Image, slots_[snapshotSlot_].Image, kPlcImageSize);
    mine.Generation = generation_;
  }
  return mine.Image;
}

void CallerImages::TookSnapshot(int slot) noexcept {
  slots_[slot].Generation = ++generation_;
  snapshotSlot_ = slot;
}

void CallerImages::Clear() noexcept {
  ++generation_;
  snapshotSlot_ = kRefused;
}

}  // namespace ostrel::bridge
