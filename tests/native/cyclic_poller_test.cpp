// One poll cycle as the poll thread runs it: what it publishes when every
// read is answered, when one area is refused, when the cycle is cut short,
// and when the backoff allows no attempt.
#include "cyclic_poller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "scripted_modbus_server.h"

namespace mb = ostrel::bridge;
using scripted::Bytes;
using scripted::ExceptionAnswer;
using scripted::RightAnswer;
using scripted::ScriptedServer;

namespace {

std::uint16_t WordAt(const std::uint8_t* image, std::size_t offset) {
  return static_cast<std::uint16_t>(image[offset] << 8 | image[offset + 1]);
}

// Two areas: holding registers 0..3 at byte 0, input registers 0..3 at byte 100.
class CyclicPollerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mb::BridgeSettings settings;
    settings.TimeoutMs = 300;
    settings.ReconnectMs = 100;
    settings.ReconnectMaxMs = 800;
    settings.Areas = {{mb::ModbusTable::Holding, 0, 4, 0}, {mb::ModbusTable::Input, 0, 4, 100}};
    mirror->Configure(settings);
    poller->BeginRun();
  }

  // The values every answer carries from now on: holding base + n, input base + 0x100 + n.
  void Answer(std::uint16_t base) {
    server.answer = [base](const mb::ReadRequest& r) { return RightAnswer(r, base); };
  }

  ScriptedServer server;
  std::unique_ptr<mb::RegisterMirror> mirror = std::make_unique<mb::RegisterMirror>(server);
  std::unique_ptr<mb::ImageHandoff> handoff = std::make_unique<mb::ImageHandoff>();
  std::unique_ptr<mb::CyclicPoller> poller = std::make_unique<mb::CyclicPoller>(*mirror, *handoff);
};

TEST_F(CyclicPollerTest, ACompleteCycleIsPublishedWithTheLinkCurrent) {
  Answer(0x1000);
  EXPECT_EQ(poller->RunCycle().Result, mb::CycleOutcome::Kind::Complete);
  const mb::ImageSlot& slot = handoff->Latest();
  EXPECT_EQ(WordAt(slot.Image, 0), 0x1000);
  EXPECT_EQ(WordAt(slot.Image, 6), 0x1003);
  EXPECT_EQ(WordAt(slot.Image, 100), 0x1100);
  EXPECT_EQ(slot.Status.State, mb::LinkState::Current);
  EXPECT_EQ(slot.Status.Cycles, 1u);
}

TEST_F(CyclicPollerTest, ACycleCutShortShowsTheLastCompleteValuesAsStaleNeverAMix) {
  Answer(0x1000);
  poller->RunCycle();
  // The holding area is answered with new values, then the input area times out.
  server.answer = [](const mb::ReadRequest& r) {
    return r.Function == mb::kReadInputRegisters ? Bytes{} : RightAnswer(r, 0x2000);
  };
  EXPECT_EQ(poller->RunCycle().Result, mb::CycleOutcome::Kind::Failed);
  const mb::ImageSlot& slot = handoff->Latest();
  EXPECT_EQ(WordAt(slot.Image, 0), 0x1000) << "the first area's new values belong to a cycle that did not complete";
  EXPECT_EQ(WordAt(slot.Image, 100), 0x1100);
  EXPECT_EQ(slot.Status.State, mb::LinkState::Stale);
  EXPECT_EQ(slot.Status.LastFailure, mb::LinkFailure::Timeout);
  // Every buffer the poller fills next starts from the last complete values.
  server.now += 1000;
  Answer(0x3000);
  poller->RunCycle();
  EXPECT_EQ(WordAt(handoff->Latest().Image, 0), 0x3000);
  EXPECT_EQ(handoff->Latest().Status.State, mb::LinkState::Current);
}

TEST_F(CyclicPollerTest, ARefusedAreaKeepsItsValuesInEveryBufferAndTheOthersMoveOn) {
  Answer(0x1000);
  poller->RunCycle();
  server.answer = [](const mb::ReadRequest& r) {
    return r.Function == mb::kReadInputRegisters ? ExceptionAnswer(r, 2) : RightAnswer(r, 0x2000);
  };
  // Three cycles, so that every one of the three buffers has been filled.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(poller->RunCycle().Result, mb::CycleOutcome::Kind::Complete);
    const mb::ImageSlot& slot = handoff->Latest();
    EXPECT_EQ(WordAt(slot.Image, 0), 0x2000) << "cycle " << i;
    EXPECT_EQ(WordAt(slot.Image, 100), 0x1100) << "cycle " << i;
    EXPECT_EQ(slot.Status.LastException, 2);
  }
}

TEST_F(CyclicPollerTest, NothingIsPublishedWhileTheBackoffWaits) {
  server.accepts = false;
  EXPECT_EQ(poller->RunCycle().Result, mb::CycleOutcome::Kind::Failed);
  const std::uint32_t failures = handoff->Latest().Status.Failures;
  EXPECT_EQ(handoff->Latest().Status.State, mb::LinkState::NoData);
  EXPECT_EQ(poller->RunCycle().Result, mb::CycleOutcome::Kind::Waiting);
  EXPECT_EQ(handoff->Latest().Status.Failures, failures);
}

TEST_F(CyclicPollerTest, ANewRunBeginsWithEmptyImagesAndNoCounts) {
  Answer(0x1000);
  poller->RunCycle();
  poller->BeginRun();
  EXPECT_EQ(WordAt(handoff->Latest().Image, 0), 0);
  EXPECT_EQ(handoff->Latest().Status.State, mb::LinkState::NoData);
  server.answer = [](const mb::ReadRequest& r) {
    return r.Function == mb::kReadInputRegisters ? ExceptionAnswer(r, 2) : RightAnswer(r, 0x2000);
  };
  poller->RunCycle();
  EXPECT_EQ(WordAt(handoff->Latest().Image, 100), 0) << "a refused area of a new run has no old values";
}

// The poll cycle on a thread of its own against a reader: every register of
// every area in an image comes from one cycle (the server answers all reads
// of a cycle with that cycle's number).
TEST(CyclicPollerThreads, EveryImageHoldsOneCycleAcrossAreasAndReads) {
  ScriptedServer server;
  auto mirror = std::make_unique<mb::RegisterMirror>(server);
  auto handoff = std::make_unique<mb::ImageHandoff>();
  auto poller = std::make_unique<mb::CyclicPoller>(*mirror, *handoff);
  mb::BridgeSettings settings;
  settings.TimeoutMs = 300;
  settings.Areas = {{mb::ModbusTable::Holding, 0, 300, 0}, {mb::ModbusTable::Input, 0, 50, 1000}};
  mirror->Configure(settings);
  poller->BeginRun();
  std::uint16_t cycle = 0;
  server.answer = [&cycle](const mb::ReadRequest& r) {
    if (r.Function == mb::kReadHoldingRegisters && r.FirstRegister == 0) ++cycle;
    Bytes frame = RightAnswer(r, 0);
    for (std::size_t k = 9; k + 1 < frame.size(); k += 2) {
      frame[k] = static_cast<std::uint8_t>(cycle >> 8);
      frame[k + 1] = static_cast<std::uint8_t>(cycle);
    }
    return frame;
  };
  constexpr int kCycles = 3000;
  std::atomic<bool> done{false};
  std::thread thread([&] {
    for (int i = 0; i < kCycles; ++i) poller->RunCycle();
    done.store(true);
  });
  std::uint64_t mixed = 0;
  std::uint16_t last = 0;
  while (!done.load()) {
    const mb::ImageSlot& slot = handoff->Latest();
    const std::uint16_t first = WordAt(slot.Image, 0);
    EXPECT_GE(first, last);
    last = first;
    for (std::size_t reg = 0; reg < 300; ++reg) mixed += WordAt(slot.Image, 2 * reg) != first;
    for (std::size_t reg = 0; reg < 50; ++reg) mixed += WordAt(slot.Image, 1000 + 2 * reg) != first;
    if (slot.Status.State == mb::LinkState::Current) {
      EXPECT_EQ(slot.Status.Cycles, first);
    }
  }
  thread.join();
  EXPECT_EQ(mixed, 0u);
  EXPECT_EQ(WordAt(handoff->Latest().Image, 0), kCycles);
}

}  // namespace
