// The log's lines for what one PLC's cycles come to: connections and their
// loss with the reason, an area's refusals once when they begin and once
// when they end whatever the number of cycles between, each naming the part
// refused and the code in words, and the closing line with the run's
// totals; every line names its PLC.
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
  totals.Refusals = 51;
  totals.Began = 1000;
  events.Ended("the run ended", totals, 13500);
  const std::vector<std::string> expected = {
      "PLC2 10.0.0.5:502: cannot connect: refused or closed by the server",
      "PLC2 10.0.0.5:502: connected",
      "PLC2 10.0.0.5:502: Coils 5..7: illegal data address (Modbus exception 2, 0x02); its bytes keep their values",
      "PLC2 10.0.0.5:502: Holding 0..9: server device failure (Modbus exception 4, 0x04); its bytes keep their values",
      "PLC2 10.0.0.5:502: Holding 0..9 is answered again",
      "PLC2 10.0.0.5:502: Coils 5..7 is answered again",
      "PLC2 10.0.0.5:502: disconnected: a reply that does not answer the request (a reply that nothing waits for)",
      "PLC2 10.0.0.5:502: polling ends (the run ended): 53 cycles, 2 failures, 51 refused reads, 1 connection in 12.5 s",
  };
  EXPECT_EQ(log.lines, expected);
  EXPECT_EQ(log.flushes, 1) << "a pending repeat count is written at the poller's end";
}

// The totals count the connections and failures the lines showed: a
// connection whose cycle was stopped before it was logged is not among them.
TEST(LinkEvents, TheTotalsCountTheConnectionsTheLinesShow) {
  Lines log;
  const mb::BridgeSettings settings = mb::ReadBridgeSettings(mb::IniText("[PLC1]\n"), "x.ini");
  mb::LinkEvents events(log, settings.Plcs[0]);
  events.Note(Complete({}, true));
  events.Note(Failed(mb::LinkFailure::Timeout));
  events.Note(Complete({}, true));
  events.Ended("stopped", mb::PollTotals{}, 0);
  EXPECT_EQ(log.lines.back(), "PLC1 127.0.0.1:1502: disconnected, polling ends (stopped): 0 cycles, 1 failure, "
                              "0 refused reads, 2 connections in 0.0 s");
}

// A refusal's line names the part of the area refused (the request's, when
// an area is read in several) and what the code means in the protocol's
// words, the number as a W line shows it and in hex.
struct RefusalCase {
  const char* name;
  const char* ini;
  std::size_t area;
  mb::CycleOutcome::RefusedPart part;
  std::uint16_t code;
  const char* line;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// What snap7's server confirms and grants (one job, a PDU of 240 bytes), so
// that the S7 protocol plans its reads.
const std::vector<std::uint8_t> kConnectConfirm = {0x03, 0x00, 0x00, 0x16, 0x11, 0xD0, 0x00, 0x01, 0x00, 0x01, 0x00,
                                                   0xC0, 0x01, 0x0A, 0xC1, 0x02, 0x01, 0x00, 0xC2, 0x02, 0x01, 0x01};
const std::vector<std::uint8_t> kSetupReply = {0x03, 0x00, 0x00, 0x1B, 0x02, 0xF0, 0x80, 0x32, 0x03, 0x00,
                                               0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0xF0,
                                               0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0xF0};

void Handshake(mb::PlcProtocol& protocol) {
  protocol.Reset();
  std::uint8_t frame[mb::kDefaultFrameBytes];
  protocol.EncodeHandshake(0, frame);
  ASSERT_TRUE(protocol.TakeHandshakeReply(0, kConnectConfirm.data(), kConnectConfirm.size()));
  protocol.EncodeHandshake(1, frame);
  ASSERT_TRUE(protocol.TakeHandshakeReply(1, kSetupReply.data(), kSetupReply.size()));
}

class RefusalLines : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalLines, NameThePartAndTheCodeInWords) {
  const RefusalCase& c = GetParam();
  Lines log;
  const mb::BridgeSettings settings = mb::ReadBridgeSettings(mb::IniText(c.ini), "x.ini");
  ASSERT_EQ(settings.Plcs.size(), 1u);
  const mb::PlcSettings& plc = settings.Plcs[0];
  Handshake(*plc.Protocol);
  mb::LinkEvents events(log, plc);
  mb::CycleOutcome outcome = Complete();
  outcome.AreaCodes[c.area] = c.code;
  outcome.Refused[c.area] = c.part;
  events.Note(outcome);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0], c.line);
}

constexpr const char* kModbusAreas =
    "[PLC1]\n[Area1]\nTable=Holding\nFirst=100\nCount=25\nImageOffset=0\n"
    "[Area2]\nTable=Input\nFirst=0\nCount=300\nImageOffset=100\n";
constexpr const char* kS7Areas =
    "[PLC1]\nProtocol=S7\n[Area1]\nArea=DB\nDB=99\nStart=0\nCount=4\nImageOffset=0\n"
    "[Area2]\nArea=DB\nDB=10\nStart=0\nCount=600\nImageOffset=100\n";

const RefusalCase kRefusalCases[] = {
    {"ModbusWholeArea", kModbusAreas, 0, {0, 0, 1}, 2,
     "PLC1 127.0.0.1:1502: Holding 100..124: illegal data address (Modbus exception 2, 0x02); its bytes keep their values"},
    {"ModbusOnePartOfThree", kModbusAreas, 1, {3, 0, 1}, 3,
     "PLC1 127.0.0.1:1502: Input 250..299 of Input 0..299: illegal data value (Modbus exception 3, 0x03); "
     "all of the area's bytes keep their values"},
    {"ModbusTwoPartsRefused", kModbusAreas, 1, {2, 0, 2}, 2,
     "PLC1 127.0.0.1:1502: Input 125..249 and 1 more part of Input 0..299: illegal data address (Modbus exception 2, "
     "0x02); all of the area's bytes keep their values"},
    {"ModbusACodeItDoesNotDefine", kModbusAreas, 0, {0, 0, 1}, 0x13,
     "PLC1 127.0.0.1:1502: Holding 100..124: an exception code Modbus does not define (Modbus exception 19, 0x13); "
     "its bytes keep their values"},
    {"S7MissingBlock", kS7Areas, 0, {2, 0, 1}, 0x0A,
     "PLC1 127.0.0.1:102: DB99.DBB0..3: the object does not exist (S7 code 10, 0x0A); its bytes keep their values"},
    {"S7PartPastTheBlocksEnd", kS7Areas, 1, {2, 1, 1}, 0x05,
     "PLC1 127.0.0.1:102: DB10.DBB444..599 of DB10.DBB0..599: address out of range: the read runs past the end of the "
     "block or area (S7 code 5, 0x05); all of the area's bytes keep their values"},
    {"S7WholeRequestRefused", kS7Areas, 0, {2, 0, 1}, 0x8104,
     "PLC1 127.0.0.1:102: DB99.DBB0..3: the whole request refused: the function is not available (PUT/GET access not "
     "allowed?) (S7 code -32508, 0x8104); its bytes keep their values"},
    {"S7AnErrorClass", kS7Areas, 0, {0, 0, 1}, 0x8500,
     "PLC1 127.0.0.1:102: DB99.DBB0..3: the whole request refused: error on supplies (S7 code -31488, 0x8500); its "
     "bytes keep their values"},
};

INSTANTIATE_TEST_SUITE_P(LinkEvents, RefusalLines, ::testing::ValuesIn(kRefusalCases),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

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
  totals.DroppedReplies = 7;
  events.Ended("the run ended", totals, 2000);
  const std::vector<std::string> expected = {
      "PLC1 127.0.0.1:502: connected",
      "PLC1 127.0.0.1:502: a reply came twice: such duplicates are dropped and counted",
      "PLC1 127.0.0.1:502: requests in flight go unanswered while one at a time is answered: the PLC answers one "
      "request at a time: set MaxInFlight=1 (the bridge sends one at a time from now on)",
      "PLC1 127.0.0.1:502: disconnected: no answer within TimeoutMs",
      "PLC1 127.0.0.1:502: polling ends (the run ended): 9 cycles, 1 failure, 0 refused reads, 1 connection, 7 replies "
      "dropped in 2.0 s",
  };
  EXPECT_EQ(log.lines, expected);
}

}  // namespace
