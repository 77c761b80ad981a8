#include "image_handoff.h"

#include <cstring>

namespace ostrel::bridge {

ImageHandoff::ImageHandoff() noexcept { Clear(); }

void ImageHandoff::Clear() noexcept {
  for (ImageSlot& slot : slots_) {
    std::memset(slot.Image, 0, sizeof slot.Image);
    slot.Status = LinkStatus{};
  }
  front_ = 0;
  back_ = 2;
  middle_.store(1, std::memory_order_release);
}

void ImageHandoff::Publish() noexcept {
  // Release: the buffer's bytes are visible before the reader can take it.
  back_ = middle_.exchange(back_ | kNewer, std::memory_order_acq_rel) & kIndexMask;
}

ImageSlot& ImageHandoff::Latest() noexcept {
  if ((middle_.load(std::memory_order_relaxed) & kNewer) != 0) {
    // Acquire: the poller's writes to the buffer taken are seen.
    front_ = middle_.exchange(front_, std::memory_order_acq_rel) & kIndexMask;
  }
  return slots_[front_];
}

}  // namespace ostrel::bridge
