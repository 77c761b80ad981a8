// Entry 36's image per calling thread: a host of one thread gets the
// library's own buffer and nothing is copied; another thread gets the
// current snapshot in a buffer of its own; too many threads at once are
// refused. Then the entries as a host that breaks the one-thread contract
// drives them (the ThreadSanitizer build runs this too): two threads
// stepping while a third starts runs, a poller publishing all along; no
// image a thread holds is ever written by another, and none is torn.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bridge_settings.h"
#include "caller_images.h"
#include "image_compose.h"
#include "image_handoff.h"
#include "snapshot_rule.h"

namespace mb = ostrel::bridge;

namespace {

using Images = mb::CallerImages;

struct CallerImageBuffers : ::testing::Test {
  std::unique_ptr<std::uint8_t[]> first = std::make_unique<std::uint8_t[]>(ostrel::kPlcImageSize);
  std::unique_ptr<Images> images = std::make_unique<Images>(first.get());
};

TEST_F(CallerImageBuffers, OneThreadAlwaysGetsTheLibrarysBufferAsComposed) {
  const int slot = images->SlotOf(7, 0);
  ASSERT_EQ(slot, 0);
  std::uint8_t* image = images->Current(slot);
  ASSERT_EQ(image, first.get());
  image[100] = 42;
  images->TookSnapshot(slot);
  for (int call = 1; call < 5; ++call) {
    EXPECT_EQ(images->SlotOf(7, call), 0);
    EXPECT_EQ(images->Current(0), first.get());
    EXPECT_EQ(first[100], 42) << "nothing copied over a buffer that holds the snapshot";
  }
  EXPECT_FALSE(images->Shared());
}

TEST_F(CallerImageBuffers, AnotherThreadGetsTheSnapshotInABufferOfItsOwn) {
  images->Current(images->SlotOf(1, 0))[10] = 5;
  images->TookSnapshot(0);
  const int other = images->SlotOf(2, 0);
  ASSERT_NE(other, 0);
  const std::uint8_t* copy = images->Current(other);
  EXPECT_NE(copy, first.get());
  EXPECT_EQ(copy[10], 5);
  EXPECT_TRUE(images->Shared());
  // The other thread's snapshot reaches the first at its next call.
  images->Current(other)[10] = 6;
  images->TookSnapshot(other);
  EXPECT_EQ(images->Current(0)[10], 6);
  // Settings changed: every buffer empty at its next call.
  images->Clear();
  EXPECT_EQ(images->Current(0)[10], 0);
  EXPECT_EQ(images->Current(other)[10], 0);
}

TEST_F(CallerImageBuffers, ThreadsBeyondTheMostAreRefusedUntilABufferLiesIdle) {
  for (int k = 0; k < Images::kMostCallers; ++k) ASSERT_EQ(images->SlotOf(100 + k, k), k);
  EXPECT_EQ(images->SlotOf(999, 500), Images::kRefused);
  for (int k = 1; k < Images::kMostCallers; ++k) images->SlotOf(100 + k, 1200);
  // The first thread has been idle 1000 ms: its buffer goes to the new one.
  EXPECT_EQ(images->SlotOf(999, 1000), 0);
  EXPECT_EQ(images->SlotOf(100, 1001), Images::kRefused) << "its old owner, back, is refused now";
}

// One PLC's area of kWords registers at byte 0, every word of a cycle the
// cycle's number: an image with two numbers in it is torn.
constexpr int kWords = 200;
constexpr int kSteps = 20000;

std::uint16_t WordAt(const std::uint8_t* image, std::size_t offset) {
  return static_cast<std::uint16_t>(image[offset] << 8 | image[offset + 1]);
}

double NowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The entries' shared state, each call under one lock as the Win32 entries take it.
struct Entries {
  std::mutex lock;
  mb::SnapshotRule rule;
  mb::ImageHandoff handoff;
  std::unique_ptr<std::uint8_t[]> first = std::make_unique<std::uint8_t[]>(ostrel::kPlcImageSize);
  std::unique_ptr<Images> images = std::make_unique<Images>(first.get());
  mb::BridgeSettings settings = mb::ReadBridgeSettings(
      mb::IniText("[PLC1]\n[Area1]\nTable=Holding\nFirst=0\nCount=" + std::to_string(kWords) + "\nImageOffset=0\n"),
      "threads.ini");

  const std::uint8_t* Step(std::uint32_t thread) {
    const std::lock_guard<std::mutex> turn(lock);
    const double now = NowMs();
    const int slot = images->SlotOf(thread, now);
    if (slot == Images::kRefused) return nullptr;
    std::uint8_t* image = images->Current(slot);
    if (rule.TakesNewSnapshot(now)) {
      mb::ComposePlc(image, settings.Plcs[0], handoff.Latest(), mb::StatusBase{}, 0);
      images->TookSnapshot(slot);
    }
    return image;
  }
  void BeginRun(bool settingsChanged) {
    const std::lock_guard<std::mutex> turn(lock);
    rule.NoteBeginRun();
    if (settingsChanged) images->Clear();
  }
};

TEST(CallerImagesThreads, TwoSteppingThreadsAndAThirdStartingRunsNeverSeeATornImage) {
  Entries entries;
  ASSERT_EQ(entries.settings.Plcs.size(), 1u);
  std::atomic<bool> done{false};
  std::thread poller([&] {
    for (std::uint16_t cycle = 1; !done.load(); ++cycle) {
      mb::ImageSlot& back = entries.handoff.Back();
      for (int w = 0; w < kWords; ++w) {
        back.Image[2 * w] = static_cast<std::uint8_t>(cycle >> 8);
        back.Image[2 * w + 1] = static_cast<std::uint8_t>(cycle);
      }
      entries.handoff.Publish();
    }
  });
  std::thread runs([&] {
    for (int run = 0; !done.load(); ++run) {
      entries.BeginRun(run % 10 == 0);
      std::this_thread::yield();
    }
  });
  std::atomic<int> torn{0};
  std::atomic<int> changed{0};
  const auto stepper = [&](std::uint32_t id) {
    for (int step = 0; step < kSteps; ++step) {
      const std::uint8_t* image = entries.Step(id);
      ASSERT_NE(image, nullptr);
      // Read as the block does, after the entry returned: twice, to see it stand still.
      const std::uint16_t first = WordAt(image, 0);
      for (int w = 1; w < kWords; ++w) torn += WordAt(image, 2 * w) != first;
      changed += WordAt(image, 0) != first;
    }
  };
  std::thread a(stepper, 1);
  std::thread b(stepper, 2);
  a.join();
  b.join();
  done.store(true);
  runs.join();
  poller.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(changed.load(), 0) << "an image changed while its thread read it";
}

}  // namespace
