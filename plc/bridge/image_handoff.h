#pragma once
// The poll thread hands finished images to the host's thread through three
// buffers: the poller fills its back buffer and publishes it; entry 36 takes
// the newest published one as its front buffer, which nobody else writes
// until entry 36 takes a newer one. No lock: one atomic word holds the index
// of the middle buffer and whether it is newer than the front.
#include <atomic>
#include <cstdint>

#include "link_status.h"
#include "plc_image.h"

namespace ostrel::bridge {

struct ImageSlot {
  std::uint8_t Image[kPlcImageSize];
  LinkStatus Status;  // the link as of the cycle that filled Image
};

class ImageHandoff {
 public:
  ImageHandoff() noexcept;
  ImageHandoff(const ImageHandoff&) = delete;
  ImageHandoff& operator=(const ImageHandoff&) = delete;

  // Only while no poller and no reader run: every buffer empty, nothing newer.
  void Clear() noexcept;

  // The poller's side: the buffer it may fill, and making it the newest.
  ImageSlot& Back() noexcept { return slots_[back_]; }
  void Publish() noexcept;

  // The reader's side: the newest published buffer (the front one if nothing
  // newer came). It stays the reader's until the next call.
  ImageSlot& Latest() noexcept;

 private:
  static constexpr std::uint32_t kIndexMask = 3;
  static constexpr std::uint32_t kNewer = 4;

  ImageSlot slots_[3] = {};
  std::atomic<std::uint32_t> middle_{1};
  std::uint32_t back_ = 2;   // the poller's alone
  std::uint32_t front_ = 0;  // the reader's alone
};

}  // namespace ostrel::bridge
