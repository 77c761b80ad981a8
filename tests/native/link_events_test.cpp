// The log's lines for what one PLC's cycles come to: connections and their
// loss with the reason, an area's exceptions once when they begin and once
// when they end whatever the number of cycles between, and the closing line
// with the run's totals; every line names its PLC.
#include "link_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mb = ostrel::bridge;

namespace {

class Lines final : public mb::LogSink {
 public:
  std::vector<std::string> lines;
  int flushes = 0;
  void Write(const std::string& line) override { lines.push_back(line); }
  void Flush() override { ++flushes; }
};

mb::CycleOutcome Complete(std::vector<std::uint16_t> codes = {}, bool connected = false) {
  mb::CycleOutcome outcome;
  outcome.Result = mb::CycleOutcome::Kind::Complete;
  outcome.Connected = connected;
  for (std::size_t k = 0; k < codes.size(); ++k) outcome.AreaCodes[k] = codes[k];
  return outcome;
}

mb::CycleOutcome Failed(mb::LinkFailure failure, const char* detail = "") {
  mb::CycleOutcome outcome;
  outcome.Result = mb::CycleOutcome::Kind::Failed;
  outcome.Failure = failure;
  outcome.Detail = detail;
  return outcome;
}

TEST(LinkEvents, LogConnectionsTheBeginningAndEndOfExceptionsAndTheTotals) {
  Lines log;
  const mb::BridgeSettings settings = mb::ReadBridgeSettings(
      mb::IniText("[PLC2]\nHost=10.0.0.5\nPort=502\n[Area1]\nPLC=2\nTable=Holding\nFirst=0\nCount=10\nImageOffset=0\n"
                  "[Area2]\nPLC=2\nTable=Coils\nFirst=5\nCount=3\nImageOffset=40\n"),
      "x.ini");
  const mb::PlcSettings& plc = settings.Plcs[1];
  mb::LinkEvents events(log, plc);
  events.Note(Failed(mb::LinkFailure::Closed));
  events.Note(Complete({}, true));
  EXPECT_FALSE(events.IsNews(Complete()));
  for (int i = 0; i < 50; ++i) events.Note(Complete({0, 2}));  // area 2 refused in every cycle
  EXPECT_TRUE(events.AnyRefused());
  events.Note(Complete({4, 2}));
  events.Note(Complete({0, 0}));
  EXPECT_FALSE(events.AnyRefused());
  events.Note(Failed(mb::LinkFailure::Malformed, "a reply that nothing waits for"));
  mb::PollTotals totals;
  totals.Cycles = 53;
  totals.Failures = 4;
  totals.Connections = 1;
  totals.Began = 1000;
  events.Ended("the run ended", totals, 13500);
  const std::vector<std::string> expected = {
      "PLC2 10.0.0.5:502: cannot connect: refused or closed by the server",
      "PLC2 10.0.0.5:502: connected",
      "PLC2 10.0.0.5:502: exception 2 for Coils 5..7: its bytes keep their values",
      "PLC2 10.0.0.5:502: exception 4 for Holding 0..9: its bytes keep their values",
      "PLC2 10.0.0.5:502: Holding 0..9 is answered again",
      "PLC2 10.0.0.5:502: Coils 5..7 is answered again",
      "PLC2 10.0.0.5:502: disconnected: a reply that does not answer the request (a reply that nothing waits for)",
      "PLC2 10.0.0.5:502: polling ends (the run ended): 53 cycles, 4 failures, 1 connection in 12.5 s",
  };
  EXPECT_EQ(log.lines, expected);
  EXPECT_EQ(log.flushes, 1) << "a pending repeat count is written at the poller's end";
}

// "connected" as the poller tells it, once, whether or not the cycle's
// outcome says so again; a device found to take one request at a time, and
// the first duplicate reply of a run, each said once; the duplicates'
// count in the closing line.
TEST(LinkEvents, TellConnectedOnceAndWhatTheDeviceIsFoundToDo) {
  Lines log;
  const mb::BridgeSettings settings = mb::ReadBridgeSettings(mb::IniText("[PLC1]\nPort=502\n"), "x.ini");
  mb::LinkEvents events(log, settings.Plcs[0]);
  mb::PollWatcher& watcher = events;
  watcher.Connected();
  EXPECT_FALSE(events.IsNews(Complete({}, true))) << "connected was said as it happened";
  events.Note(Complete({}, true));
  mb::CycleOutcome duplicates = Complete();
  duplicates.DroppedReplies = 3;
  EXPECT_TRUE(events.IsNews(duplicates));
  events.Note(duplicates);
  EXPECT_FALSE(events.IsNews(duplicates)) << "the first duplicate of a run is news, the others are counted";
  mb::CycleOutcome fellBack = Failed(mb::LinkFailure::Timeout);
  fellBack.FellBack = true;
  events.Note(fellBack);
  mb::PollTotals totals;
  totals.Cycles = 9;
  totals.Failures = 1;
  totals.Connections = 1;
  totals.DroppedReplies = 7;
  events.Ended("the run ended", totals, 2000);
  const std::vector<std::string> expected = {
      "PLC1 127.0.0.1:502: connected",
      "PLC1 127.0.0.1:502: a reply came twice: such duplicates are dropped and counted",
      "PLC1 127.0.0.1:502: requests in flight go unanswered while one at a time is answered: the PLC answers one "
      "request at a time: set MaxInFlight=1 (the bridge sends one at a time from now on)",
      "PLC1 127.0.0.1:502: disconnected: no answer within TimeoutMs",
      "PLC1 127.0.0.1:502: polling ends (the run ended): 9 cycles, 1 failure, 1 connection, 7 replies dropped in 2.0 s",
  };
  EXPECT_EQ(log.lines, expected);
}

}  // namespace
