// The mirror's refresh against a scripted server on a scripted clock: which
// requests go out, what lands in the image, what a broken exchange costs and
// when the mirror tries again.
#include "register_mirror.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <tuple>
#include <vector>

#include "modbus_frame.h"
#include "scripted_modbus_server.h"

namespace mb = ostrel::bridge;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::uint32_t kTimeoutMs = 300;

using scripted::BitAt;
using scripted::ExceptionAnswer;
using scripted::RightAnswer;
using scripted::ScriptedServer;

mb::BridgeSettings Settings(std::uint16_t first, std::uint16_t count) {
  mb::BridgeSettings settings;
  settings.UnitId = 9;
  settings.Range = {first, count};
  settings.Areas = {mb::HoldingAreaOf(first, count)};
  settings.TimeoutMs = kTimeoutMs;
  settings.ReconnectMs = 100;
  settings.ReconnectMaxMs = 800;
  return settings;
}

std::uint16_t WordAt(const std::uint8_t* image, std::uint16_t reg) {
  return static_cast<std::uint16_t>(image[2 * reg] << 8 | image[2 * reg + 1]);
}

class RegisterMirrorTest : public ::testing::Test {
 protected:
  void Start(std::uint16_t first, std::uint16_t count) {
    mirror->Configure(Settings(first, count));
    ASSERT_TRUE(mirror->BeginRun());
    server.requests.clear();
    server.deadlines.clear();
  }

  // Every register of the range holds the value the server gave it.
  void ExpectRangeFrom(std::uint16_t first, std::uint16_t count, std::uint16_t base = 0x4000) {
    for (std::uint16_t reg = first; reg < first + count; ++reg)
      ASSERT_EQ(WordAt(mirror->Image(), reg), static_cast<std::uint16_t>(base + reg)) << "register " << reg;
  }

  ScriptedServer server;
  std::unique_ptr<mb::RegisterMirror> mirror = std::make_unique<mb::RegisterMirror>(server);
};

TEST_F(RegisterMirrorTest, ReadsTheRangeWithAsFewRequestsAsItNeeds) {
  Start(10, 300);
  const std::uint8_t* image = mirror->Refresh();
  EXPECT_EQ(image, mirror->Image());
  ASSERT_EQ(server.requests.size(), 3u);
  const std::uint16_t firsts[] = {10, 135, 260};
  const std::uint16_t sizes[] = {125, 125, 50};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(server.requests[i].FirstRegister, firsts[i]);
    EXPECT_EQ(server.requests[i].Quantity, sizes[i]);
    EXPECT_EQ(server.requests[i].UnitId, 9);
  }
  EXPECT_NE(server.requests[0].TransactionId, server.requests[1].TransactionId);
  ExpectRangeFrom(10, 300);
  EXPECT_EQ(WordAt(image, 9), 0) << "registers outside the range stay as they were";
  EXPECT_EQ(WordAt(image, 310), 0);
}

TEST_F(RegisterMirrorTest, OneStepSharesOneDeadlineAcrossItsRequests) {
  Start(0, 250);
  const mb::Ticks start = server.now;
  mirror->Refresh();
  ASSERT_FALSE(server.deadlines.empty());
  for (mb::Ticks deadline : server.deadlines) EXPECT_EQ(deadline, start + kTimeoutMs);
}

TEST_F(RegisterMirrorTest, PutsTogetherAnswersThatArriveAByteAtATime) {
  server.pieceSize = 1;
  Start(0, 125);
  mirror->Refresh();
  ExpectRangeFrom(0, 125);
  EXPECT_EQ(server.closes, 0);
}

TEST_F(RegisterMirrorTest, TakesEveryStepsNewValues) {
  Start(0, 4);
  mirror->Refresh();
  server.answer = [](const mb::ReadRequest& r) { return RightAnswer(r, 0x7000); };
  mirror->Refresh();
  ExpectRangeFrom(0, 4, 0x7000);
}

// Answers that cannot be trusted: the image keeps what it had, the
// connection goes, and the next attempt waits for the backoff.
struct BrokenCase {
  const char* name;
  std::function<Bytes(const mb::ReadRequest&)> answer;
};

void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

Bytes Corrupted(const mb::ReadRequest& request, std::size_t at, std::uint8_t value) {
  Bytes frame = RightAnswer(request, 0x7000);
  frame[at] = value;
  return frame;
}

const BrokenCase kBrokenCases[] = {
    {"StaleTransactionId",
     [](const mb::ReadRequest& r) { return Corrupted(r, 1, static_cast<std::uint8_t>(r.TransactionId + 1)); }},
    {"ByteCountShort", [](const mb::ReadRequest& r) { return Corrupted(r, 8, static_cast<std::uint8_t>(2 * r.Quantity - 2)); }},
    {"WrongUnit", [](const mb::ReadRequest& r) { return Corrupted(r, 6, 3); }},
    {"Silence", [](const mb::ReadRequest&) { return Bytes{}; }},
    {"HalfAnAnswer",
     [](const mb::ReadRequest& r) {
       Bytes frame = RightAnswer(r, 0x7000);
       frame.resize(frame.size() / 2);
       return frame;
     }},
};

class BrokenExchanges : public RegisterMirrorTest, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenExchanges, KeepTheImageDropTheConnectionAndWaitBeforeTheNextTry) {
  Start(0, 4);
  mirror->Refresh();
  server.answer = GetParam().answer;
  const mb::Ticks start = server.now;
  mirror->Refresh();
  EXPECT_LE(server.now - start, kTimeoutMs);
  ExpectRangeFrom(0, 4);
  EXPECT_EQ(server.closes, 1);
  EXPECT_FALSE(server.IsOpen());

  server.answer = [](const mb::ReadRequest& r) { return RightAnswer(r, 0x7000); };
  const int opens = server.opens;
  const mb::Ticks failedAt = server.now;
  server.now = failedAt + 99;
  mirror->Refresh();
  EXPECT_EQ(server.opens, opens) << "no attempt before the first delay is over";
  server.now = failedAt + 100;
  mirror->Refresh();
  EXPECT_EQ(server.opens, opens + 1);
  ExpectRangeFrom(0, 4, 0x7000);
}

INSTANTIATE_TEST_SUITE_P(RegisterMirror, BrokenExchanges, ::testing::ValuesIn(kBrokenCases),
                         [](const ::testing::TestParamInfo<BrokenCase>& info) { return info.param.name; });

TEST_F(RegisterMirrorTest, AnExceptionKeepsOnlyThatPartAndTheConnection) {
  Start(0, 250);
  mirror->Refresh();
  server.answer = [](const mb::ReadRequest& r) {
    if (r.FirstRegister == 0) {
      return Bytes{static_cast<std::uint8_t>(r.TransactionId >> 8), static_cast<std::uint8_t>(r.TransactionId), 0, 0, 0, 3,
                   r.UnitId, 0x83, 0x02};
    }
    return RightAnswer(r, 0x7000);
  };
  mirror->Refresh();
  ExpectRangeFrom(0, 125);
  ExpectRangeFrom(125, 125, 0x7000);
  EXPECT_EQ(server.closes, 0);
  EXPECT_TRUE(server.IsOpen());
}

TEST_F(RegisterMirrorTest, ASlowServerStopsTheStepAtTheTimeout) {
  Start(0, 250);
  server.answerDelayMs = 200;  // the first answer comes in time, the second would not
  const mb::Ticks start = server.now;
  mirror->Refresh();
  EXPECT_EQ(server.now - start, kTimeoutMs);
  ExpectRangeFrom(0, 125);
  EXPECT_EQ(WordAt(mirror->Image(), 125), 0);
  EXPECT_FALSE(server.IsOpen());
}

TEST_F(RegisterMirrorTest, ARefusingServerIsTriedWithGrowingDelays) {
  mirror->Configure(Settings(0, 4));
  server.accepts = false;
  EXPECT_FALSE(mirror->BeginRun());
  std::vector<mb::Ticks> attempts;
  const mb::Ticks start = server.now;
  for (int ms = 0; ms <= 2000; ms += 10) {
    server.now = start + static_cast<mb::Ticks>(ms);
    const int before = server.opens;
    EXPECT_EQ(mirror->Refresh(), mirror->Image());
    if (server.opens != before) attempts.push_back(server.now - start);
  }
  const std::vector<mb::Ticks> expected = {100, 300, 700, 1500};
  EXPECT_EQ(attempts, expected);
}

TEST_F(RegisterMirrorTest, BeginRunConnectsAfreshAndForgetsTheBackoff) {
  Start(0, 4);
  server.answer = [](const mb::ReadRequest&) { return Bytes{}; };
  mirror->Refresh();
  ASSERT_FALSE(server.IsOpen());
  server.answer = [](const mb::ReadRequest& r) { return RightAnswer(r, 0x7000); };
  EXPECT_TRUE(mirror->BeginRun());
  mirror->Refresh();
  ExpectRangeFrom(0, 4, 0x7000);
}

TEST_F(RegisterMirrorTest, ANewRunClosesALiveConnectionFirst) {
  Start(0, 4);
  const int closes = server.closes;
  EXPECT_TRUE(mirror->BeginRun());
  EXPECT_EQ(server.closes, closes + 1);
  EXPECT_TRUE(server.IsOpen());
}

// Every table through one mirror: the right function per area, values at
// the area's bytes and bits, and the protocol's limits per read.
TEST_F(RegisterMirrorTest, ReadsEveryTableIntoItsAreaOfTheImage) {
  mb::BridgeSettings settings = Settings(0, 1);
  settings.Areas = {{mb::ModbusTable::Holding, 10, 2, 100},
                    {mb::ModbusTable::Input, 20, 130, 200},
                    {mb::ModbusTable::Coils, 1, 2010, 1000},
                    {mb::ModbusTable::Discrete, 3, 5, 2000}};
  mirror->Configure(settings);
  ASSERT_TRUE(mirror->BeginRun());
  server.requests.clear();
  const mb::CycleOutcome outcome = mirror->ReadAreas(mirror->MutableImage());
  EXPECT_EQ(outcome.Result, mb::CycleOutcome::Kind::Complete);

  std::vector<std::tuple<int, int, int>> requests;  // function, first, quantity
  for (const mb::ReadRequest& r : server.requests) requests.emplace_back(r.Function, r.FirstRegister, r.Quantity);
  const std::vector<std::tuple<int, int, int>> expected = {
      {3, 10, 2}, {4, 20, 125}, {4, 145, 5}, {1, 1, 2000}, {1, 2001, 10}, {2, 3, 5}};
  EXPECT_EQ(requests, expected);

  const std::uint8_t* image = mirror->Image();
  EXPECT_EQ(image[100], 0x40);
  EXPECT_EQ(image[101], 10);
  EXPECT_EQ(image[103], 11);
  EXPECT_EQ(image[104], 0) << "nothing past the holding area";
  EXPECT_EQ(image[200], 0x41);
  EXPECT_EQ(image[201], 20);
  EXPECT_EQ(image[200 + 2 * 129 + 1], 20 + 129);
  // Coils from 1: bit i of the area is coil 1 + i, set when 1 + i is a multiple of 3.
  for (int i = 0; i < 2010; ++i) {
    const bool set = (image[1000 + i / 8] >> (i % 8)) & 1;
    ASSERT_EQ(set, BitAt(1 + i)) << "coil " << 1 + i;
  }
  EXPECT_EQ(image[1000 + 2010 / 8] >> (2010 % 8), 0) << "the last byte's unused bits stay clear";
  // Discrete inputs 3..7: 3 and 6 set, as bits 0 and 3.
  EXPECT_EQ(image[2000], 0x09);
  EXPECT_EQ(image[2001], 0);
}

TEST_F(RegisterMirrorTest, TheLinkStatusCountsCyclesFailuresAndExceptions) {
  Start(0, 4);
  EXPECT_EQ(mirror->Status().State, mb::LinkState::NoData);
  const mb::Ticks firstCycle = server.now;
  mirror->Refresh();
  EXPECT_EQ(mirror->Status().State, mb::LinkState::Current);
  EXPECT_EQ(mirror->Status().Cycles, 1u);
  EXPECT_EQ(mirror->Status().DataTick, firstCycle);
  // The age counts from the first reply: the data are as old as it is.
  server.answerDelayMs = 40;
  mirror->Refresh();
  EXPECT_EQ(mirror->Status().DataTick, firstCycle + 40);
  server.answerDelayMs = 0;

  server.answer = [](const mb::ReadRequest& r) { return ExceptionAnswer(r, 2); };
  const mb::CycleOutcome refused = mirror->ReadAreas(mirror->MutableImage());
  EXPECT_EQ(refused.Result, mb::CycleOutcome::Kind::Complete) << "an exception does not cut the cycle short";
  EXPECT_EQ(refused.ExceptionCode, 2);
  EXPECT_EQ(refused.ExceptionArea, 0);
  EXPECT_EQ(mirror->Status().State, mb::LinkState::Current);
  EXPECT_EQ(mirror->Status().LastException, 2);
  EXPECT_EQ(mirror->Status().LastFailure, mb::LinkFailure::Exception);
  EXPECT_EQ(mirror->Status().Failures, 1u);

  server.answer = [](const mb::ReadRequest&) { return Bytes{}; };
  server.now += 50;
  const mb::CycleOutcome silent = mirror->ReadAreas(mirror->MutableImage());
  EXPECT_EQ(silent.Result, mb::CycleOutcome::Kind::Failed);
  EXPECT_EQ(silent.Failure, mb::LinkFailure::Timeout);
  EXPECT_EQ(mirror->Status().State, mb::LinkState::Stale);
  EXPECT_EQ(mirror->Status().Failures, 2u);
  EXPECT_EQ(mirror->Status().Cycles, 3u);

  // Within the backoff nothing is tried, nothing counted.
  EXPECT_EQ(mirror->ReadAreas(mirror->MutableImage()).Result, mb::CycleOutcome::Kind::Waiting);
  EXPECT_EQ(mirror->Status().Failures, 2u);

  server.accepts = false;
  server.now += 1000;
  const mb::CycleOutcome refusedConnect = mirror->ReadAreas(mirror->MutableImage());
  EXPECT_EQ(refusedConnect.Failure, mb::LinkFailure::Closed);
  EXPECT_EQ(mirror->Status().LastFailure, mb::LinkFailure::Closed);

  server.accepts = true;
  server.answer = [](const mb::ReadRequest& r) { return Corrupted(r, 6, 3); };
  server.now += 1000;
  EXPECT_EQ(mirror->ReadAreas(mirror->MutableImage()).Failure, mb::LinkFailure::Malformed);

  server.answer = [](const mb::ReadRequest& r) { return RightAnswer(r); };
  server.now += 5000;
  const mb::CycleOutcome back = mirror->ReadAreas(mirror->MutableImage());
  EXPECT_TRUE(back.Connected);
  EXPECT_EQ(back.Result, mb::CycleOutcome::Kind::Complete);
  EXPECT_EQ(mirror->Status().State, mb::LinkState::Current);
  EXPECT_EQ(mirror->Status().Failures, 4u);

  EXPECT_TRUE(mirror->BeginRun());
  EXPECT_EQ(mirror->Status().State, mb::LinkState::NoData) << "a run begins with no data and no counts";
  EXPECT_EQ(mirror->Status().Failures, 0u);
}

}  // namespace
