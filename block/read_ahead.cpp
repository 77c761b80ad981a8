/*
 * Refills the block from the file and gives its unread rest back.
 */
#include "read_ahead.h"

namespace ostrel {

bool ReadAheadSource::Refill() {
  next_ = 0;
  filled_ = file_.Read(block_, sizeof block_);
  return filled_ != 0;
}

void ReadAheadSource::GiveBackUnread() noexcept {
  const std::size_t unread = filled_ - next_;
  if (unread != 0) file_.MoveBack(unread);
  // A second call then moves nothing.
  filled_ = next_;
}

}  // namespace ostrel
