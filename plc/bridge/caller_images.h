#pragma once
// The images entry 36 hands out, one per calling thread. The block reads its
// image after entry 36 has returned, outside anything the bridge could lock,
// so an image handed out must not change until its thread calls again: each
// thread gets a buffer of its own, written only in that thread's own calls
// (which the entries serialise). A host of one thread always gets the first
// buffer (the library's own image) and nothing is ever copied; with several
// threads, a snapshot taken in one thread's buffer is copied whole into
// another's at that thread's next call.
//
// Up to kMostCallers threads at once; a buffer whose thread made no call for
// kIdleSlotMs goes to a new thread (a host that starts a thread per run); a
// thread beyond those is refused (SlotOf returns kRefused).
#include <cstdint>

#include "plc_image.h"

namespace ostrel::bridge {

class CallerImages {
 public:
  static constexpr int kMostCallers = 8;
  static constexpr int kRefused = -1;
  static constexpr double kIdleSlotMs = 1000;

  // firstImage: the first thread's buffer, kPlcImageSize bytes. The others
  // are members: keep an instance static (it holds some 450 KB).
  explicit CallerImages(std::uint8_t* firstImage) noexcept;
  CallerImages(const CallerImages&) = delete;
  CallerImages& operator=(const CallerImages&) = delete;

  // The buffer of caller (a thread's id, not 0) calling at nowMs (ms on any
  // steady clock); kRefused when every buffer is another's, still in use.
  int SlotOf(std::uint32_t caller, double nowMs) noexcept;
  // The slot's buffer, holding the current snapshot (copied, or emptied, if
  // it came after this buffer's last).
  std::uint8_t* Current(int slot) noexcept;
  // The slot's buffer holds a new snapshot, composed over Current(slot).
  void TookSnapshot(int slot) noexcept;
  // The current snapshot is an empty image (the settings changed).
  void Clear() noexcept;
  // More than one thread has taken images.
  bool Shared() const noexcept { return used_ > 1; }

 private:
  struct Slot {
    std::uint32_t Caller = 0;
    double LastCallMs = 0;
    std::uint64_t Generation = 0;  // of the snapshot the buffer holds; 0: none
    std::uint8_t* Image = nullptr;
  };

  Slot slots_[kMostCallers];
  int used_ = 0;
  std::uint64_t generation_ = 1;
  int snapshotSlot_ = kRefused;  // kRefused: the current snapshot is empty
  std::uint8_t others_[kMostCallers - 1][kPlcImageSize] = {};
};

}  // namespace ostrel::bridge
