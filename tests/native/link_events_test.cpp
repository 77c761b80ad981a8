// The log's lines for what cycles come to: connections and their loss with
// the reason, and an area's exceptions once when they begin and once when
// they end, whatever the number of cycles between.
#include "link_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mb = ostrel::bridge;

namespace {

class Lines final : public mb::LogFileSystem {
 public:
  std::vector<std::string> lines;
  std::string Timestamp() override { return "T"; }
  std::uint64_t SizeOf(const std::string&) override { return 0; }
  bool Append(const std::string&, const std::string& text) override {
    lines.push_back(text.substr(2, text.size() - 4));  // without "T " and CR LF
    return true;
  }
  bool Replace(const std::string&, const std::string&) override { return true; }
};

mb::CycleOutcome Complete(std::vector<std::uint8_t> codes = {}, bool connected = false) {
  mb::CycleOutcome outcome;
  outcome.Result = mb::CycleOutcome::Kind::Complete;
  outcome.Connected = connected;
  for (std::size_t k = 0; k < codes.size(); ++k) outcome.AreaExceptions[k] = codes[k];
  return outcome;
}

mb::CycleOutcome Failed(mb::LinkFailure failure) {
  mb::CycleOutcome outcome;
  outcome.Result = mb::CycleOutcome::Kind::Failed;
  outcome.Failure = failure;
  return outcome;
}

TEST(LinkEvents, LogConnectionsAndTheBeginningAndEndOfExceptions) {
  Lines files;
  mb::BridgeLog log(files);
  log.Open("bridge.log");
  mb::LinkEvents events(log, "10.0.0.5:502");
  const std::vector<mb::PollArea> areas = {{mb::ModbusTable::Holding, 0, 10, 0}, {mb::ModbusTable::Coils, 5, 3, 40}};
  events.Note(Failed(mb::LinkFailure::Closed), areas);
  events.Note(Complete({}, true), areas);
  for (int i = 0; i < 50; ++i) events.Note(Complete({0, 2}), areas);  // area 2 refused in every cycle
  EXPECT_TRUE(events.AnyRefused());
  events.Note(Complete({4, 2}), areas);
  events.Note(Complete({0, 0}), areas);
  EXPECT_FALSE(events.AnyRefused());
  events.Note(Failed(mb::LinkFailure::Timeout), areas);
  events.Ended("the run ended");
  const std::vector<std::string> expected = {
      "cannot connect to 10.0.0.5:502: refused or closed by the server",
      "connected to 10.0.0.5:502",
      "exception 2 for Coils 5..7: its bytes keep their values",
      "exception 4 for Holding 0..9: its bytes keep their values",
      "Holding 0..9 is answered again",
      "Coils 5..7 is answered again",
      "disconnected from 10.0.0.5:502: no answer within TimeoutMs",
      "the run ended",
  };
  EXPECT_EQ(files.lines, expected);
}

}  // namespace
