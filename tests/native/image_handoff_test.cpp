// The triple-buffered handoff between the poll thread and entry 36: the
// reader always gets the newest published image, and the image it holds is
// never written until it asks again, however often the poller publishes.
// The threaded case also runs under ThreadSanitizer (tests/tsan).
#include "image_handoff.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

namespace mb = ostrel::bridge;

namespace {

void Fill(mb::ImageSlot& slot, std::uint8_t value, std::uint32_t cycles) {
  std::memset(slot.Image, value, 4096);
  slot.Status.Cycles = cycles;
}

TEST(ImageHandoff, TheReaderGetsTheNewestPublishedImage) {
  auto handoff = std::make_unique<mb::ImageHandoff>();
  EXPECT_EQ(handoff->Latest().Image[0], 0) << "nothing published yet: an empty image";
  EXPECT_EQ(handoff->Latest().Status.State, mb::LinkState::NoData);
  Fill(handoff->Back(), 1, 1);
  handoff->Publish();
  Fill(handoff->Back(), 2, 2);
  handoff->Publish();
  EXPECT_EQ(handoff->Latest().Image[100], 2);
  EXPECT_EQ(handoff->Latest().Status.Cycles, 2u) << "asking again without a new image gives the same one";
}

TEST(ImageHandoff, TheImageHandedOutIsNotWrittenUntilTheReaderAsksAgain) {
  auto handoff = std::make_unique<mb::ImageHandoff>();
  Fill(handoff->Back(), 7, 7);
  handoff->Publish();
  const mb::ImageSlot& held = handoff->Latest();
  for (std::uint8_t cycle = 8; cycle < 20; ++cycle) {
    mb::ImageSlot& back = handoff->Back();
    ASSERT_NE(&back, &held) << "cycle " << int{cycle};
    Fill(back, cycle, cycle);
    handoff->Publish();
  }
  EXPECT_EQ(held.Image[4095], 7);
  EXPECT_EQ(held.Status.Cycles, 7u);
  EXPECT_EQ(handoff->Latest().Image[4095], 19);
}

TEST(ImageHandoff, ClearEmptiesEveryBuffer) {
  auto handoff = std::make_unique<mb::ImageHandoff>();
  for (int i = 0; i < 3; ++i) {
    Fill(handoff->Back(), 9, 9);
    handoff->Publish();
    handoff->Latest();
  }
  handoff->Clear();
  EXPECT_EQ(handoff->Latest().Image[0], 0);
  EXPECT_EQ(handoff->Back().Image[0], 0);
  EXPECT_EQ(handoff->Latest().Status.Cycles, 0u);
}

// A poller publishing as fast as it can against a reader that checks that
// every image it gets is one whole cycle (every byte and the count of the
// same cycle) and that cycles never go back.
TEST(ImageHandoff, EveryImageTheReaderGetsIsOneWholeCycle) {
  auto handoff = std::make_unique<mb::ImageHandoff>();
  constexpr std::uint32_t kCycles = 20000;
  constexpr std::size_t kBytes = 2048;
  std::atomic<bool> done{false};
  std::thread poller([&] {
    for (std::uint32_t cycle = 1; cycle <= kCycles; ++cycle) {
      mb::ImageSlot& back = handoff->Back();
      std::memset(back.Image, static_cast<int>(cycle & 0xFF), kBytes);
      back.Status.Cycles = cycle;
      handoff->Publish();
    }
    done.store(true);
  });
  std::uint32_t lastCycle = 0;
  std::uint64_t mixed = 0;
  std::uint64_t looks = 0;
  while (!done.load() || lastCycle < kCycles) {
    const mb::ImageSlot& slot = handoff->Latest();
    ++looks;
    const std::uint32_t cycle = slot.Status.Cycles;
    ASSERT_GE(cycle, lastCycle) << "an older image after a newer one";
    lastCycle = cycle;
    const std::uint8_t expected = static_cast<std::uint8_t>(cycle & 0xFF);
    for (std::size_t k = 0; k < kBytes; ++k) {
      if (slot.Image[k] != expected) {
        ++mixed;
        break;
      }
    }
  }
  poller.join();
  EXPECT_EQ(mixed, 0u) << "images that mix two cycles, of " << looks;
  EXPECT_EQ(lastCycle, kCycles);
}

}  // namespace
