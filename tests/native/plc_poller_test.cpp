// One PLC's poll cycle on the PlcProtocol interface, with Modbus behind it,
// against a scripted server on a scripted clock: which requests go out and
// how many at once, what lands in the image whatever order the replies come
// in, what a stream that cannot be trusted costs, and what the status words
// show.
#include "plc_poller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image_compose.h"
#include "poll_loop.h"
#include "scripted_plc_server.h"

namespace mb = ostrel::bridge;
using scripted::Bytes;
using scripted::ExceptionAnswer;
using scripted::RightAnswer;
using scripted::ScriptedServer;

namespace {

std::uint16_t WordAt(const std::uint8_t* image, std::size_t offset) {
  return static_cast<std::uint16_t>(image[offset] << 8 | image[offset + 1]);
}

// count holding areas of ten registers each, area k at registers 100k.. and bytes 20k..
std::string TenRegisterAreas(int count) {
  std::string ini;
  for (int k = 0; k < count; ++k)
    ini += "[Area" + std::to_string(k + 1) + "]\nTable=Holding\nFirst=" + std::to_string(100 * k) +
           "\nCount=10\nImageOffset=" + std::to_string(20 * k) + "\n";
  return ini;
}

class PollerTest : public ::testing::Test {
 protected:
  void Configure(const std::string& plc, const std::string& areas = "") {
    // The test's own keys first: the first of a key named twice counts.
    settings = mb::ReadBridgeSettings(
        mb::IniText("[PLC1]\n" + plc + "\nTimeoutMs=300\nReconnectMs=100\nReconnectMaxMs=800\n" + areas), "test.ini");
    ASSERT_EQ(settings.Plcs.size(), 1u);
    poller->Configure(settings.Plcs[0]);
    poller->BeginRun();
  }
  mb::CycleOutcome::Kind Cycle() { return poller->RunCycle().Result; }
  const mb::ImageSlot& Latest() { return handoff->Latest(); }

  ScriptedServer server;
  mb::BridgeSettings settings;
  std::unique_ptr<mb::ImageHandoff> handoff = std::make_unique<mb::ImageHandoff>();
  std::unique_ptr<mb::PlcPoller> poller = std::make_unique<mb::PlcPoller>(server, *handoff);
};

TEST_F(PollerTest, ReadsTheOldRangeWithAsFewRequestsAsItNeeds) {
  Configure("UnitId=9\nFirstRegister=10\nRegisterCount=300");
  EXPECT_EQ(Cycle(), mb::CycleOutcome::Kind::Complete);
  ASSERT_EQ(server.requests.size(), 3u);
  const std::uint16_t firsts[] = {10, 135, 260};
  const std::uint16_t sizes[] = {125, 125, 50};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(server.requests[i].FirstRegister, firsts[i]);
    EXPECT_EQ(server.requests[i].Quantity, sizes[i]);
    EXPECT_EQ(server.requests[i].UnitId, 9);
  }
  EXPECT_EQ(server.mostOutstanding, 1u) << "MaxInFlight defaults to one request at a time";
  const std::uint8_t* image = Latest().Image;
  for (std::uint16_t reg = 10; reg < 310; ++reg) ASSERT_EQ(WordAt(image, 2u * reg), 0x4000 + reg) << reg;
  EXPECT_EQ(WordAt(image, 18), 0) << "registers outside the range stay as they were";
  EXPECT_EQ(WordAt(image, 620), 0);
  for (mb::Ticks deadline : server.deadlines)
    EXPECT_EQ(deadline, 5000u + 300u) << "each exchange TimeoutMs from its start, on a clock that stands still";
}

struct FlightCase {
  const char* name;
  int maxInFlight;
  int areas;
  ScriptedServer::Order order;
  std::size_t pieceSize;
  std::size_t mostOutstanding;
};

void PrintTo(const FlightCase& c, std::ostream* os) { *os << c.name; }

class RequestsInFlight : public PollerTest, public ::testing::WithParamInterface<FlightCase> {};

// Replies in any order, or a byte at a time, land where their requests' areas
// belong; the window is never exceeded.
TEST_P(RequestsInFlight, EveryReplyLandsWhereItsRequestBelongs) {
  const FlightCase& c = GetParam();
  server.order = c.order;
  server.pieceSize = c.pieceSize;
  Configure("MaxInFlight=" + std::to_string(c.maxInFlight), TenRegisterAreas(c.areas));
  for (int cycle = 0; cycle < 3; ++cycle) {
    const std::uint16_t base = static_cast<std::uint16_t>(0x1000 * (cycle + 1));
    server.answer = [base](const mb::ReadRequest& r) { return RightAnswer(r, base); };
    ASSERT_EQ(Cycle(), mb::CycleOutcome::Kind::Complete);
    const std::uint8_t* image = Latest().Image;
    for (int k = 0; k < c.areas; ++k) {
      for (int i = 0; i < 10; ++i)
        ASSERT_EQ(WordAt(image, 20u * k + 2u * i), base + 100 * k + i) << "area " << k << " register " << i;
    }
  }
  EXPECT_EQ(server.mostOutstanding, c.mostOutstanding);
  EXPECT_EQ(server.closes, 0);
  EXPECT_EQ(Latest().Status.FailedAreas, 0);
}

const FlightCase kFlightCases[] = {
    {"OneAtATime", 1, 4, ScriptedServer::Order::AsAsked, 1000, 1},
    {"FourReversed", 4, 4, ScriptedServer::Order::Reversed, 1000, 4},
    {"SixteenReversed", 16, 16, ScriptedServer::Order::Reversed, 1000, 16},
    {"WindowSmallerThanTheCycle", 3, 8, ScriptedServer::Order::Reversed, 1000, 3},
    {"AServerThatDripsBytes", 16, 5, ScriptedServer::Order::AsAsked, 1, 5},
    {"RepliesSplitAcrossPieces", 8, 8, ScriptedServer::Order::Reversed, 7, 8},
};

INSTANTIATE_TEST_SUITE_P(PlcPoller, RequestsInFlight, ::testing::ValuesIn(kFlightCases),
                         [](const ::testing::TestParamInfo<FlightCase>& info) { return info.param.name; });

// Streams that cannot be trusted: the image keeps the last complete values,
// the connection goes, and the next attempt waits for the backoff.
struct BrokenCase {
  const char* name;
  std::function<Bytes(const mb::ReadRequest&)> answer;
  bool closesOnSilence;
  mb::LinkFailure failure;
};

void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

Bytes Changed(const mb::ReadRequest& request, std::size_t at, std::uint8_t value) {
  Bytes frame = RightAnswer(request, 0x7000);
  frame[at] = value;
  return frame;
}

class BrokenStreams : public PollerTest, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenStreams, KeepTheImageDropTheConnectionAndWaitBeforeTheNextTry) {
  const BrokenCase& c = GetParam();
  Configure("MaxInFlight=4", TenRegisterAreas(4));
  ASSERT_EQ(Cycle(), mb::CycleOutcome::Kind::Complete);
  server.answer = c.answer;
  server.closesOnSilence = c.closesOnSilence;
  const mb::CycleOutcome outcome = poller->RunCycle();
  EXPECT_EQ(outcome.Result, mb::CycleOutcome::Kind::Failed);
  EXPECT_EQ(outcome.Failure, c.failure);
  EXPECT_FALSE(server.IsOpen());
  const mb::ImageSlot& slot = Latest();
  EXPECT_EQ(WordAt(slot.Image, 0), 0x4000) << "the last complete cycle's values, never part of a broken one";
  EXPECT_EQ(WordAt(slot.Image, 60), 0x4000 + 300);
  EXPECT_EQ(slot.Status.State, mb::LinkState::Stale);
  EXPECT_EQ(slot.Status.LastFailure, c.failure);
  server.answer = [](const mb::ReadRequest& r) { return RightAnswer(r); };
  EXPECT_EQ(Cycle(), mb::CycleOutcome::Kind::Waiting) << "no attempt before the backoff allows it";
  EXPECT_EQ(server.opens, 1);
  server.now += 100;
  EXPECT_EQ(Cycle(), mb::CycleOutcome::Kind::Complete);
  EXPECT_EQ(server.opens, 2);
}

const BrokenCase kBrokenCases[] = {
    {"AnIdNothingWaitsFor",
     [](const mb::ReadRequest& r) {
       mb::ReadRequest other = r;
       other.TransactionId = static_cast<std::uint16_t>(r.TransactionId + 100);
       return RightAnswer(other, 0x7000);
     },
     false, mb::LinkFailure::Malformed},
    {"AnotherUnit", [](const mb::ReadRequest& r) { return Changed(r, mb::kUnitIdOffset, 77); }, false,
     mb::LinkFailure::Malformed},
    {"AnotherFunction", [](const mb::ReadRequest& r) { return Changed(r, mb::kFunctionOffset, mb::kReadInputRegisters); },
     false, mb::LinkFailure::Malformed},
    {"ALengthNoFrameHas", [](const mb::ReadRequest& r) { return Changed(r, mb::kLengthOffset, 9); }, false,
     mb::LinkFailure::Malformed},
    {"ClosedWithRequestsOutstanding", [](const mb::ReadRequest&) { return Bytes{}; }, true, mb::LinkFailure::Closed},
    {"Silence", [](const mb::ReadRequest&) { return Bytes{}; }, false, mb::LinkFailure::Timeout},
    {"SomeAnsweredThenSilence",
     [](const mb::ReadRequest& r) { return r.FirstRegister < 200 ? RightAnswer(r, 0x7000) : Bytes{}; }, false,
     mb::LinkFailure::Timeout},
};

INSTANTIATE_TEST_SUITE_P(PlcPoller, BrokenStreams, ::testing::ValuesIn(kBrokenCases),
                         [](const ::testing::TestParamInfo<BrokenCase>& info) { return info.param.name; });

TEST_F(PollerTest, AnExceptionSetsItsAreasBitAndKeepsItsValuesWhileTheOthersMoveOn) {
  Configure("MaxInFlight=16", TenRegisterAreas(3));
  ASSERT_EQ(Cycle(), mb::CycleOutcome::Kind::Complete);
  server.answer = [](const mb::ReadRequest& r) {
    return r.FirstRegister == 100 ? ExceptionAnswer(r, 2) : RightAnswer(r, 0x2000);
  };
  const mb::CycleOutcome outcome = poller->RunCycle();
  ASSERT_EQ(outcome.Result, mb::CycleOutcome::Kind::Complete);
  EXPECT_EQ(outcome.AreaCodes[1], 2);
  const mb::ImageSlot& refused = Latest();
  EXPECT_EQ(WordAt(refused.Image, 0), 0x2000);
  EXPECT_EQ(WordAt(refused.Image, 20), 0x4000 + 100) << "the refused area keeps its values";
  EXPECT_EQ(WordAt(refused.Image, 40), 0x2000 + 200);
  EXPECT_EQ(refused.Status.FailedAreas, 0x2);
  EXPECT_EQ(refused.Status.State, mb::LinkState::SomeRefused);
  EXPECT_EQ(refused.Status.LastRefusal, 2);
  EXPECT_EQ(refused.Status.Refusals, 1u);
  EXPECT_EQ(refused.Status.Failures, 0u) << "a refusal is no link failure";
  EXPECT_EQ(refused.Status.LastFailure, mb::LinkFailure::None);
  EXPECT_EQ(server.closes, 0) << "an exception is an answer: the connection stays";
  server.answer = [](const mb::ReadRequest& r) { return RightAnswer(r, 0x3000); };
  ASSERT_EQ(Cycle(), mb::CycleOutcome::Kind::Complete);
  EXPECT_EQ(Latest().Status.FailedAreas, 0);
  EXPECT_EQ(WordAt(Latest().Image, 20), 0x3000 + 100);
}

// An area of 200 registers is read in two requests (125 and 75): when the
// PLC refuses either part, the whole area keeps the last complete cycle's
// values, never the answered part's new ones beside the refused part's old.
TEST_F(PollerTest, AnAreaRefusedInPartKeepsAllOfItsValues) {
  constexpr std::uint16_t kSecondPartFirst = 125;
  const std::string areas =
      "[Area1]\nTable=Holding\nFirst=0\nCount=200\nImageOffset=0\n"
      "[Area2]\nTable=Holding\nFirst=1000\nCount=10\nImageOffset=400\n";
  for (const std::uint16_t refusedFirst : {kSecondPartFirst, std::uint16_t{0}}) {
    SCOPED_TRACE(refusedFirst == 0 ? "the first part refused" : "the second part refused");
    server.answer = [](const mb::ReadRequest& r) { return RightAnswer(r); };
    Configure("MaxInFlight=4", areas);
    ASSERT_EQ(Cycle(), mb::CycleOutcome::Kind::Complete);
    server.answer = [refusedFirst](const mb::ReadRequest& r) {
      return r.FirstRegister == refusedFirst ? ExceptionAnswer(r, 2) : RightAnswer(r, 0x2000);
    };
    const mb::CycleOutcome outcome = poller->RunCycle();
    ASSERT_EQ(outcome.Result, mb::CycleOutcome::Kind::Complete);
    EXPECT_EQ(outcome.AreaCodes[0], 2);
    const mb::ImageSlot& refused = Latest();
    for (std::uint16_t reg = 0; reg < 200; ++reg)
      ASSERT_EQ(WordAt(refused.Image, 2u * reg), 0x4000 + reg) << "register " << reg << " of the refused area";
    EXPECT_EQ(WordAt(refused.Image, 400), 0x2000 + 1000) << "the other area stays current";
    EXPECT_EQ(refused.Status.FailedAreas, 0x1);
    server.answer = [](const mb::ReadRequest& r) { return RightAnswer(r, 0x3000); };
    ASSERT_EQ(Cycle(), mb::CycleOutcome::Kind::Complete);
    EXPECT_EQ(WordAt(Latest().Image, 0), 0x3000);
    EXPECT_EQ(WordAt(Latest().Image, 2u * 199), 0x3000 + 199);
  }
}

TEST_F(PollerTest, AreasNotAnsweredInAFailedCycleHaveTheirBitsSet) {
  Configure("", TenRegisterAreas(3));
  server.answer = [](const mb::ReadRequest& r) { return r.FirstRegister == 0 ? RightAnswer(r) : Bytes{}; };
  ASSERT_EQ(Cycle(), mb::CycleOutcome::Kind::Failed);
  EXPECT_EQ(Latest().Status.FailedAreas, 0x6);
  server.opens_as = mb::OpenOutcome::Refused;
  server.now += 1000;
  ASSERT_EQ(Cycle(), mb::CycleOutcome::Kind::Failed);
  EXPECT_EQ(Latest().Status.FailedAreas, 0x7) << "no connection: no area answered";
}

TEST_F(PollerTest, EachAreaReadsItsOwnUnitOtherwiseThePlcs) {
  Configure("UnitId=3\nMaxInFlight=2", TenRegisterAreas(2) + "UnitId=12\n");
  ASSERT_EQ(Cycle(), mb::CycleOutcome::Kind::Complete);
  ASSERT_EQ(server.requests.size(), 2u);
  EXPECT_EQ(server.requests[0].UnitId, 3);
  EXPECT_EQ(server.requests[1].UnitId, 12);
}

TEST_F(PollerTest, TheStatusTellsTheCyclesDurationAndTheDataFromTheFirstReply) {
  server.answerDelayMs = 7;
  Configure("", TenRegisterAreas(2));
  const mb::Ticks start = server.now;
  ASSERT_EQ(Cycle(), mb::CycleOutcome::Kind::Complete);
  const mb::LinkStatus& status = Latest().Status;
  EXPECT_EQ(status.LastCycleMs, 14u) << "two requests one after the other, each answered after 7 ms";
  EXPECT_EQ(status.DataTick, start + 7) << "the data are as old as the cycle's first reply";
  EXPECT_EQ(status.Cycles, 1u);
}

// The clock past 2^32 ms and data older than 2^31 ms: the age counts on and
// saturates, never wraps to a small number.
TEST_F(PollerTest, TheAgeNeitherWrapsNorFallsBackHoweverLongTheClockRuns) {
  constexpr mb::Ticks k2To31 = mb::Ticks{1} << 31;
  constexpr mb::Ticks k2To32 = mb::Ticks{1} << 32;
  server.now = k2To32 - 3;
  Configure("StatusOffset=1000", TenRegisterAreas(1));
  server.answerDelayMs = 5;
  ASSERT_EQ(Cycle(), mb::CycleOutcome::Kind::Complete);
  const mb::ImageSlot& slot = Latest();
  EXPECT_EQ(slot.Status.DataTick, k2To32 + 2);
  std::vector<std::uint8_t> image(ostrel::kPlcImageSize, 0);
  const auto ageAt = [&](mb::Ticks now) {
    mb::ComposePlc(image.data(), settings.Plcs[0], slot, mb::StatusBase{}, now);
    return WordAt(image.data(), 1002);
  };
  EXPECT_EQ(ageAt(k2To32 + 9), 7);
  EXPECT_EQ(ageAt(k2To32 + 2 + 32767), 32767);
  EXPECT_EQ(ageAt(k2To32 + 2 + k2To31 + 1), 32767);
  EXPECT_EQ(ageAt(k2To32 + 2 + k2To32 + 1), 32767);
  EXPECT_EQ(WordAt(image.data(), 0), 0x4000) << "the area composed beside the record";
}

TEST_F(PollerTest, AStopEndsTheCycleAndPublishesNothing) {
  Configure("", TenRegisterAreas(2));
  ASSERT_EQ(Cycle(), mb::CycleOutcome::Kind::Complete);
  server.stop = true;
  EXPECT_EQ(Cycle(), mb::CycleOutcome::Kind::Stopped);
  EXPECT_EQ(Latest().Status.State, mb::LinkState::Current);
  EXPECT_EQ(Latest().Status.Failures, 0u) << "a stop is no failure";
}

TEST_F(PollerTest, ANameThatDoesNotResolveIsTriedAgainWithTheBackoff) {
  Configure("");
  server.opens_as = mb::OpenOutcome::Unresolved;
  ASSERT_EQ(Cycle(), mb::CycleOutcome::Kind::Failed);
  EXPECT_EQ(Latest().Status.LastFailure, mb::LinkFailure::Unresolved);
  EXPECT_EQ(Cycle(), mb::CycleOutcome::Kind::Waiting);
  server.now += 100;
  server.opens_as = mb::OpenOutcome::Done;
  EXPECT_EQ(Cycle(), mb::CycleOutcome::Kind::Complete);
  EXPECT_EQ(server.opens, 2);
}

// Every exchange waits its own TimeoutMs (300 here): a cycle takes as long
// as its replies need, one after the other or queued, as long as none of
// them alone takes longer.
struct DelayCase {
  const char* name;
  int maxInFlight;
  std::uint32_t answerDelayMs;
  std::uint32_t eachReplyMs;
  mb::CycleOutcome::Kind result;
  std::uint32_t cycleMs;  // of a complete cycle
};

void PrintTo(const DelayCase& c, std::ostream* os) { *os << c.name; }

class SlowReplies : public PollerTest, public ::testing::WithParamInterface<DelayCase> {};

TEST_P(SlowReplies, EachReplyHasItsOwnTimeout) {
  const DelayCase& c = GetParam();
  server.answerDelayMs = c.answerDelayMs;
  server.eachReplyMs = c.eachReplyMs;
  Configure("MaxInFlight=" + std::to_string(c.maxInFlight), TenRegisterAreas(4));
  const mb::CycleOutcome outcome = poller->RunCycle();
  ASSERT_EQ(outcome.Result, c.result);
  if (c.result != mb::CycleOutcome::Kind::Complete) {
    EXPECT_EQ(outcome.Failure, mb::LinkFailure::Timeout);
    return;
  }
  EXPECT_EQ(Latest().Status.LastCycleMs, c.cycleMs);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(WordAt(Latest().Image, 20u * k), 0x4000 + 100 * k) << "area " << k;
  EXPECT_FALSE(outcome.FellBack) << "a device that answers every request keeps its window";
  EXPECT_EQ(server.closes, 0);
}

const DelayCase kDelayCases[] = {
    {"OneAtATimeEachWithinTheTimeout", 1, 100, 0, mb::CycleOutcome::Kind::Complete, 400},
    {"AQueueAnsweredOneAfterTheOther", 4, 100, 100, mb::CycleOutcome::Kind::Complete, 400},
    {"AQueueLongerThanTheTimeout", 4, 250, 250, mb::CycleOutcome::Kind::Complete, 1000},
    {"OneReplyPastTheTimeout", 1, 301, 0, mb::CycleOutcome::Kind::Failed, 0},
};

INSTANTIATE_TEST_SUITE_P(PlcPoller, SlowReplies, ::testing::ValuesIn(kDelayCases),
                         [](const ::testing::TestParamInfo<DelayCase>& info) { return info.param.name; });

TEST_F(PollerTest, EachRequestsWaitCountsFromItsOwnSend) {
  server.answerDelayMs = 100;
  Configure("", TenRegisterAreas(3));
  ASSERT_EQ(Cycle(), mb::CycleOutcome::Kind::Complete);
  // The open, then a send and a receive for each request, the clock 100 ms
  // on after each reply.
  const std::vector<mb::Ticks> expected = {5300, 5300, 5300, 5400, 5400, 5500, 5500};
  EXPECT_EQ(server.deadlines, expected);
}

// Step mode bounds its step as a whole: no exchange goes past the bound,
// and replies that would fit their own timeouts do not fit the step.
TEST_F(PollerTest, ACycleGivenABoundEndsByIt) {
  server.answerDelayMs = 100;
  Configure("MaxInFlight=4", TenRegisterAreas(4));
  const mb::Ticks bound = server.now + 300;
  const mb::CycleOutcome outcome = poller->RunCycle(bound);
  EXPECT_EQ(outcome.Result, mb::CycleOutcome::Kind::Complete) << "four requests in flight fit one round trip";
  server.eachReplyMs = 150;
  const mb::Ticks secondBound = server.now + 300;
  const mb::CycleOutcome late = poller->RunCycle(secondBound);
  EXPECT_EQ(late.Result, mb::CycleOutcome::Kind::Failed);
  EXPECT_EQ(late.Failure, mb::LinkFailure::Timeout);
  EXPECT_EQ(server.now, secondBound);
  for (mb::Ticks deadline : server.deadlines) EXPECT_LE(deadline, secondBound);
  server.eachReplyMs = 0;
  server.now = poller->RetryAt();
  server.mostOutstanding = 0;
  ASSERT_EQ(poller->RunCycle(server.now + 300).Result, mb::CycleOutcome::Kind::Complete);
  EXPECT_EQ(server.mostOutstanding, 4u) << "the step's bound is no sign of a device that drops requests";
}

// A server that sends every reply twice, the copy with other values: the
// copies are dropped and counted, the connection stays, and the image holds
// what the first of each said.
class DuplicateReplies : public PollerTest, public ::testing::WithParamInterface<int> {};

TEST_P(DuplicateReplies, AreDroppedAndCountedNotAReasonToClose) {
  server.answer = [](const mb::ReadRequest& r) {
    Bytes twice = RightAnswer(r);
    const Bytes again = RightAnswer(r, 0x7000);
    twice.insert(twice.end(), again.begin(), again.end());
    return twice;
  };
  Configure("MaxInFlight=" + std::to_string(GetParam()), TenRegisterAreas(4));
  std::uint32_t dropped = 0;
  for (int cycle = 0; cycle < 3; ++cycle) {
    const mb::CycleOutcome outcome = poller->RunCycle();
    ASSERT_EQ(outcome.Result, mb::CycleOutcome::Kind::Complete) << "cycle " << cycle;
    dropped += outcome.DroppedReplies;
    for (int k = 0; k < 4; ++k) ASSERT_EQ(WordAt(Latest().Image, 20u * k), 0x4000 + 100 * k) << "area " << k;
  }
  EXPECT_EQ(server.closes, 0);
  EXPECT_EQ(server.opens, 1);
  // The last copy of a cycle is read at the start of the next.
  EXPECT_EQ(dropped, 11u);
  EXPECT_EQ(poller->Totals().DroppedReplies, 11u);
  EXPECT_EQ(Latest().Status.Failures, 0u);
}

INSTANTIATE_TEST_SUITE_P(PlcPoller, DuplicateReplies, ::testing::Values(1, 4),
                         [](const ::testing::TestParamInfo<int>& info) { return "MaxInFlight" + std::to_string(info.param); });

// A PLC that stalls with requests in flight: the cycle fails after one
// TimeoutMs, as any timeout, the next connection tries one at a time, and
// once that is answered the window comes back; no hint, since the window
// is answered again.
TEST_F(PollerTest, AStallWithRequestsInFlightCostsOneTimeoutAndTheWindowComesBack) {
  Configure("MaxInFlight=4", TenRegisterAreas(4));
  server.answer = [](const mb::ReadRequest&) { return Bytes{}; };
  const mb::Ticks start = server.now;
  const mb::CycleOutcome outcome = poller->RunCycle();
  EXPECT_EQ(outcome.Result, mb::CycleOutcome::Kind::Failed);
  EXPECT_EQ(outcome.Failure, mb::LinkFailure::Timeout);
  EXPECT_EQ(server.now, start + 300) << "stale after one TimeoutMs";
  EXPECT_EQ(Latest().Status.State, mb::LinkState::NoData);
  server.answer = [](const mb::ReadRequest& r) { return RightAnswer(r); };
  server.now = poller->RetryAt();
  for (const std::size_t window : {1u, 4u, 4u}) {
    server.mostOutstanding = 0;
    const mb::CycleOutcome next = poller->RunCycle();
    ASSERT_EQ(next.Result, mb::CycleOutcome::Kind::Complete);
    EXPECT_FALSE(next.FellBack);
    EXPECT_EQ(server.mostOutstanding, window);
  }
  EXPECT_FALSE(poller->OneAtATime());
}

class Lines final : public mb::LogSink {
 public:
  explicit Lines(const ScriptedServer* clock = nullptr) : clock_(clock) {}
  std::vector<std::string> lines;
  std::vector<mb::Ticks> stamps;  // the scripted clock as each line was written
  void Write(const std::string& line) override {
    lines.push_back(line);
    stamps.push_back(clock_ != nullptr ? clock_->now : 0);
  }
  void Flush() override {}

 private:
  const ScriptedServer* clock_;
};

int Count(const std::vector<std::string>& lines, const std::string& part) {
  return static_cast<int>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(part) != std::string::npos; }));
}

// The loop as a poll thread runs it, until its life ends after a given time.
class TimedLife final : public mb::PollLife {
 public:
  TimedLife(const ScriptedServer& server, mb::Ticks endAt) : server_(server), endAt_(endAt) {}
  const char* EndReason() override { return server_.now >= endAt_ ? "the test is over" : nullptr; }
  void FirstCycle(bool) override { ++firstCycles; }
  int firstCycles = 0;

 private:
  const ScriptedServer& server_;
  mb::Ticks endAt_;
};

// A PLC that is down, with every wait set to zero: the backoff's floor
// paces the attempts, so the poller never spins.
TEST_F(PollerTest, APlcThatIsDownIsTriedNoMoreOftenThanTheFloorAllows) {
  Configure("ReconnectMs=0\nReconnectMaxMs=0\nCycleMs=0");
  server.opens_as = mb::OpenOutcome::Refused;
  constexpr mb::Ticks kRunMs = 10000;
  TimedLife life(server, server.now + kRunMs);
  Lines log;
  mb::LinkEvents events(log, settings.Plcs[0]);
  mb::RunPollLoop(*poller, server, events, life);
  EXPECT_LE(server.opens, static_cast<int>(kRunMs / mb::kReconnectFloorMs) + 1);
  EXPECT_GE(server.opens, static_cast<int>(kRunMs / mb::kReconnectFloorMs) - 1);
  EXPECT_EQ(life.firstCycles, 1);
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(log.lines.front(), "PLC1 127.0.0.1:1502: cannot connect: refused or closed by the server");
  EXPECT_EQ(log.lines.back().rfind("PLC1 127.0.0.1:1502: polling ends (the test is over): 0 cycles, " +
                                       std::to_string(server.opens) + " failures, 0 refused reads, 0 connections in 10.",
                                   0),
            0u)
      << log.lines.back();
}

TEST_F(PollerTest, CyclesBeginCycleMsApartStartToStart) {
  server.answerDelayMs = 3;
  Configure("CycleMs=20", TenRegisterAreas(1));
  TimedLife life(server, server.now + 100);
  Lines log;
  mb::LinkEvents events(log, settings.Plcs[0]);
  mb::RunPollLoop(*poller, server, events, life);
  ASSERT_GE(server.pauses.size(), 3u);
  EXPECT_EQ(server.pauses[1] - server.pauses[0], 20u);
  EXPECT_EQ(server.pauses[2] - server.pauses[1], 20u);
  EXPECT_EQ(log.lines.front(), "PLC1 127.0.0.1:1502: connected");
  EXPECT_EQ(log.lines.back().rfind("PLC1 127.0.0.1:1502: disconnected, polling ends (the test is over): 5 cycles, 0 failures, 0 refused reads, 1 connection", 0), 0u)
      << log.lines.back();
}

// A server that serves one request at a time and drops what comes while it
// is busy: the requests in flight go unanswered, one at a time is answered,
// then the window is not again; from then on one at a time, the hint given
// once, and the values come.
TEST_F(PollerTest, ADeviceThatTakesOneRequestAtATimeGetsOneAtATime) {
  server.dropsWhileBusy = true;
  server.answerDelayMs = 5;
  Configure("MaxInFlight=16\nCycleMs=50", TenRegisterAreas(6));
  TimedLife life(server, server.now + 3000);
  Lines log;
  mb::LinkEvents events(log, settings.Plcs[0]);
  mb::RunPollLoop(*poller, server, events, life);
  EXPECT_GT(server.dropped, 0);
  EXPECT_TRUE(poller->OneAtATime());
  const mb::ImageSlot& slot = Latest();
  EXPECT_EQ(slot.Status.State, mb::LinkState::Current);
  EXPECT_GE(slot.Status.Cycles, 10u);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(WordAt(slot.Image, 20u * k + 18), 0x4000 + 100 * k + 9) << "area " << k;
  EXPECT_EQ(Count(log.lines, "the PLC answers one request at a time: set MaxInFlight=1"), 1);
  EXPECT_EQ(Count(log.lines, "disconnected: no answer within TimeoutMs"), 2)
      << "the window unanswered, one at a time answered, the window unanswered again";
  EXPECT_EQ(Count(log.lines, ": connected"), 3);
}

// "connected" is written when the connection is made, before the cycle's
// replies (each 40 ms late here) have come, and counted only then.
TEST_F(PollerTest, ConnectedIsLoggedWhenTheConnectionIsMade) {
  server.answerDelayMs = 40;
  Configure("CycleMs=1000", TenRegisterAreas(3));
  const mb::Ticks start = server.now;
  TimedLife life(server, start + 500);
  Lines log(&server);
  mb::LinkEvents events(log, settings.Plcs[0]);
  mb::RunPollLoop(*poller, server, events, life);
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(log.lines.front(), "PLC1 127.0.0.1:1502: connected");
  EXPECT_EQ(log.stamps.front(), start) << "not when the cycle ended, 120 ms later";
  EXPECT_EQ(Count(log.lines, ": connected"), 1);
}

}  // namespace
