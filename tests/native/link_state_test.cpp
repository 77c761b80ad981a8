// The status words as a poller's cycles set them against a scripted server:
// every area answered, some refused, none answered after data came, nothing
// ever; refusals counted apart from link failures, one per reply, and the
// data's age counted from the last data really received.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link_status.h"
#include "plc_poller.h"
#include "scripted_plc_server.h"

namespace mb = ostrel::bridge;
using scripted::Bytes;
using scripted::ExceptionAnswer;
using scripted::RightAnswer;
using scripted::ScriptedServer;

namespace {

using Answer = std::function<Bytes(const mb::ReadRequest&)>;

// Three areas of ten holding registers, at registers 0, 100 and 200.
constexpr const char* kThreeAreas =
    "[PLC1]\nTimeoutMs=300\nReconnectMs=100\nMaxInFlight=4\n"
    "[Area1]\nTable=Holding\nFirst=0\nCount=10\nImageOffset=0\n"
    "[Area2]\nTable=Holding\nFirst=100\nCount=10\nImageOffset=20\n"
    "[Area3]\nTable=Holding\nFirst=200\nCount=10\nImageOffset=40\n";
constexpr mb::Ticks kCycleApartMs = 50;
constexpr mb::Ticks kTimeoutMs = 300;
constexpr std::uint32_t kReplyMs = 3;

const Answer kAll = [](const mb::ReadRequest& r) { return RightAnswer(r); };
const Answer kSecondRefused = [](const mb::ReadRequest& r) {
  return r.FirstRegister == 100 ? ExceptionAnswer(r, 2) : RightAnswer(r);
};
const Answer kAllRefused = [](const mb::ReadRequest& r) { return ExceptionAnswer(r, 2); };
const Answer kSilence = [](const mb::ReadRequest&) { return Bytes{}; };

struct StateCase {
  const char* name;
  std::vector<Answer> cycles;  // kCycleApartMs apart
  mb::LinkState state;
  std::uint32_t dataCycles;
  std::uint32_t failures;
  std::uint32_t refusals;
  std::uint16_t failedAreas;
  // The age word at the end of the last cycle.
  int age;
};

void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class StatusStates : public ::testing::TestWithParam<StateCase> {};

TEST_P(StatusStates, SayWhatTheCyclesBrought) {
  const StateCase& c = GetParam();
  ScriptedServer server;
  server.answerDelayMs = kReplyMs;
  mb::BridgeSettings settings = mb::ReadBridgeSettings(mb::IniText(kThreeAreas), "test.ini");
  auto handoff = std::make_unique<mb::ImageHandoff>();
  mb::PlcPoller poller(server, *handoff);
  poller.Configure(settings.Plcs[0]);
  poller.BeginRun();
  for (std::size_t k = 0; k < c.cycles.size(); ++k) {
    if (k > 0) server.now += kCycleApartMs;
    // cppcheck-suppress unreadVariable ; the server answers through it when the poller asks
    server.answer = c.cycles[k];
    poller.RunCycle();
  }
  const mb::LinkStatus& status = handoff->Latest().Status;
  EXPECT_EQ(status.State, c.state);
  EXPECT_EQ(status.Cycles, c.dataCycles);
  EXPECT_EQ(status.Failures, c.failures);
  EXPECT_EQ(status.Refusals, c.refusals);
  EXPECT_EQ(status.FailedAreas, c.failedAreas);
  std::uint8_t record[mb::kStatusRecordSize];
  mb::WriteStatusRecord(record, status, mb::StatusBase{}, server.now);
  EXPECT_EQ(record[0] << 8 | record[1], static_cast<int>(c.state)) << "the state word";
  EXPECT_EQ(record[2] << 8 | record[3], c.age) << "the age word";
  EXPECT_EQ(record[6] << 8 | record[7], static_cast<int>(c.failures)) << "the failures word: link failures only";
  EXPECT_EQ(record[8] << 8 | record[9], c.refusals > 0 ? 2 : 0) << "the last refusal's code";
}

// The scripted server answers a cycle's requests (all four in flight at once)
// kReplyMs after they were sent; a silent one costs the cycle TimeoutMs.
const StateCase kStateCases[] = {
    {"EveryAreaAnswered", {kAll}, mb::LinkState::Current, 1, 0, 0, 0, 0},
    {"SomeAreasRefused", {kSecondRefused}, mb::LinkState::SomeRefused, 1, 0, 1, 0x2, 0},
    {"SomeRefusedThenAllAnswered", {kSecondRefused, kAll}, mb::LinkState::Current, 2, 0, 1, 0, 0},
    // Every area refused: no data came, so the data are as old as the last
    // that did, and no cycle is counted; one refusal per reply.
    {"NoneAnsweredAfterData", {kAll, kAllRefused, kAllRefused}, mb::LinkState::Stale, 1, 0, 6, 0x7,
     static_cast<int>(2 * (kCycleApartMs + kReplyMs))},
    {"NothingEverAnswered", {kAllRefused, kAllRefused}, mb::LinkState::NoData, 0, 0, 6, 0x7, 0},
    {"ALinkFailureAfterARefusal", {kSecondRefused, kSilence}, mb::LinkState::Stale, 1, 1, 1, 0x7,
     static_cast<int>(kCycleApartMs + kTimeoutMs)},
};

INSTANTIATE_TEST_SUITE_P(LinkState, StatusStates, ::testing::ValuesIn(kStateCases),
                         [](const ::testing::TestParamInfo<StateCase>& info) { return info.param.name; });

// A PLC whose every area was left out reads nothing: its cycles complete,
// but it is never current.
TEST(LinkState, APlcWithNoAreaLeftIsNeverCurrent) {
  ScriptedServer server;
  mb::BridgeSettings settings = mb::ReadBridgeSettings(
      mb::IniText("[PLC1]\n[Area1]\nTable=Holding\nFirst=0\nCount=10\nImageOffset=65530\n"), "test.ini");
  ASSERT_TRUE(settings.Plcs[0].Areas.empty());
  auto handoff = std::make_unique<mb::ImageHandoff>();
  mb::PlcPoller poller(server, *handoff);
  poller.Configure(settings.Plcs[0]);
  poller.BeginRun();
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(poller.RunCycle().Result, mb::CycleOutcome::Kind::Complete);
    // cppcheck-suppress unreadVariable ; the poller reads the server's clock
    server.now += kCycleApartMs;
  }
  EXPECT_EQ(handoff->Latest().Status.State, mb::LinkState::NoData);
  EXPECT_EQ(handoff->Latest().Status.Cycles, 0u);
}

}  // namespace
