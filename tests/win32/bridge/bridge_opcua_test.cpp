// OPC UA PLCs through the unchanged block: the bridge's [PLCn] Protocol=OpcUa
// against node-opcua's server (a server no one here wrote), started by
// run_opcua_tests.py from tests/opcuapeer/opcua_server.js on free loopback
// ports: the main one with a user and a password, one granting a short
// channel lifetime, one of 1000 array nodes with a small MaxNodesPerRead (so
// a cycle takes several Read requests with replies in several 8 KiB
// chunks), and one that answers the Reads in flight in reverse order.
// Beside them node-snap7's S7 server and the soft PLC. Every image byte the
// tests look at is read by the block's own lines.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bridge_fixture.h"
#include "opcua_sections.h"
#include "s7_peer_control.h"

using namespace bridge_test;

namespace {

constexpr int kModbusStatusAt = 4016;
constexpr int kS7StatusAt = 4032;
// The first BadNodeIdUnknown, BadNotReadable, as the record's word holds them
// (the StatusCode's high 16 bits, read by a W line as a signed word).
constexpr int kBadNodeIdUnknown = static_cast<std::int16_t>(0x8034);
constexpr int kBadNotReadable = static_cast<std::int16_t>(0x803A);
constexpr int kNoCode = 1;  // a case that names no code
// opcua_server.js --nodes and --big-width of the server of many nodes, and
// where their area lies in the image (clear of the status records).
constexpr int kBigNodes = 1000;
constexpr int kBigWidth = 4;
constexpr std::uint32_t kBigAt = 20000;
constexpr int kReverseNodes = 200;
// Longer than three of the short server's channel lifetimes (2500 ms).
constexpr DWORD kLongRunMs = 8000;
// How long a PLC with a wrong password is given to retry with its backoff.
constexpr DWORD kWrongPasswordRunMs = 3000;
constexpr DWORD kLogSettleMs = 500;

// The big server's node k, element j (opcua_server.js --nodes --big-width).
double BigValue(int k, int j) { return k * 1.25 + 0.5 + j * 1000.0; }

std::vector<std::uint8_t> DoubleBytes(double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  std::vector<std::uint8_t> bytes;
  for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(bits >> shift));
  return bytes;
}

// The log's lines that speak of the password, other than the settings'
// ("Password=set"): a refusal in full, not its short repeats.
std::vector<std::string> PasswordLines(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    const std::string lower = Lower(line);
    if (lower.find("password") != std::string::npos && lower.find("password=") == std::string::npos) {
      lines.push_back(line);
    }
  }
  return lines;
}

class UaRun : public IniRun {
 protected:
  void SetUp() override {
    if (!ua.Available()) GTEST_SKIP() << "no OPC UA server: run through run_opcua_tests.py";
    IniRun::SetUp();
  }

  // The nodes' bytes as the block reads them, node by node from offset.
  void ExpectNodes(std::uint32_t offset, const std::vector<NodeCase>& cases) {
    ExpectNodeBytes(ImageBytes(offset, static_cast<std::uint32_t>(BytesOf(cases))), offset, cases);
  }

  // Steps until the word at offset reads value, or kSettleMs pass.
  bool WordUntil(std::uint32_t offset, int value) {
    Lines({"W" + std::to_string(offset)});
    return StepUntil({value});
  }

  ControlledServer ua{"OSTREL_UA"};
  ControlledServer shortLife{"OSTREL_UA_SHORT"};
  ControlledServer big{"OSTREL_UA_BIG"};
  ControlledServer reverse{"OSTREL_UA_REVERSE"};
  ControlledServer s7{"OSTREL_S7"};
};

// node-opcua's server keeps at most 10 sessions, and one the client only
// drops with its socket lives on for the session's timeout (120 s). Every
// run here changes the settings, so its poller replaces the last one,
// which must close its session as it goes: else the eleventh run would be
// refused (BadTooManySessions). First in the file, so that no other test's
// connections lost to a failure hold sessions yet.
constexpr int kRunsBeyondTheSessions = 12;

TEST_F(UaRun, RunsInARowCloseTheirSessionsSoThatTheServerNeverRunsOut) {
  for (int run = 1; run <= kRunsBeyondTheSessions; ++run) {
    // MaxInFlight alternates: each run's settings differ from the last one's.
    const std::string keys = "MaxInFlight=" + std::to_string(1 + run % 2) + "\r\n";
    StartIni("[Bridge]\r\nMode=Cyclic\r\n" + PlcSection(1, ua.Port(), kStatusAt, keys) +
                 AreaSection(1, 1, 0, {"Int \"DB1\".\"Int16\""}),
             {"W0"});
    ASSERT_TRUE(StateUntil(1)) << "run " << run << " did not read; link state " << StatusOf()[kState];
  }
}

// Each TYPE at its natural variable, the other names of the types, the
// conversions (factors, rounding halves away from zero, saturation at both
// ends, integers into floats and back), arrays and byte runs, and node ids
// of every form.
const std::vector<NodeCase> kNatural = {
    {"Bool", "\"DB1\".\"Bool\"", "01"},
    {"Byte", "\"DB1\".\"Byte\"", "a5"},
    {"SInt", "\"DB1\".\"SByte\"", "9c"},
    {"Int", "\"DB1\".\"Int16\"", "cfc7"},
    {"Word", "\"DB1\".\"UInt16\"", "d431"},
    {"DInt", "\"DB1\".\"Int32\"", "f8a432eb"},
    {"DWord", "\"DB1\".\"UInt32\"", "ce0a6a14"},
    {"Real", "\"DB1\".\"Float\"", "c0200000"},
    {"LInt", "\"DB1\".\"Int64\"", "fffffedcba987654"},
    {"LInt", "\"DB1\".\"UInt64\"", "00000123456789ab"},
    {"LReal", "\"DB1\".\"Double\"", "400921fb54442d11"},
    {"Bytes[16]", "\"DB1\".\"Name\"", "4f737472656c206c696e652033000000"},
    {"Bytes[8]", "\"DB1\".\"Blob\"", "deadbeef01020000"},
};
const std::vector<NodeCase> kOtherNames = {
    {"Boolean", "\"DB1\".\"Bool\"", "01"},
    {"SByte", "\"DB1\".\"SByte\"", "9c"},
    {"Int16", "\"DB1\".\"Int16\"", "cfc7"},
    {"UInt16", "\"DB1\".\"UInt16\"", "d431"},
    {"Int32", "\"DB1\".\"Int32\"", "f8a432eb"},
    {"UInt32", "\"DB1\".\"UInt32\"", "ce0a6a14"},
    {"Float", "\"DB1\".\"Float\"", "c0200000"},
    {"Int64", "\"DB1\".\"Int64\"", "fffffedcba987654"},
    {"Double", "\"DB1\".\"Double\"", "400921fb54442d11"},
};
const std::vector<NodeCase> kConversions = {
    {"Int*10", "\"DB1\".\"Speed\"", "303a"},  // 1234.56 * 10
    {"Int", "\"DB1\".\"Big\"", "7fff"},       // 1e12
    {"DInt", "\"DB1\".\"Big\"", "7fffffff"},
    {"Word", "\"DB1\".\"Negative\"", "0000"},  // -70000.4
    {"DInt", "\"DB1\".\"Negative\"", "fffeee90"},
    {"Int", "\"DB1\".\"Half\"", "0003"},   // 2.5
    {"Int", "\"DB1\".\"Float\"", "fffd"},  // -2.5
    {"Byte", "\"DB1\".\"Int16\"", "00"},
    {"SInt", "\"DB1\".\"UInt16\"", "7f"},
    {"Int", "\"DB1\".\"Bool\"", "0001"},
    {"Real", "\"DB1\".\"Double\"", "40490fdb"},
    {"LReal", "\"DB1\".\"Float\"", "c004000000000000"},
    {"DInt", "\"DB1\".\"UInt32\"", "7fffffff"},
    {"Word", "\"DB1\".\"Int32\"", "0000"},
    {"LReal", "\"DB1\".\"Int64\"", "c2723456789ac000"},
    {"Real*0.5", "\"DB1\".\"Int16\"", "c5c0e400"},
    {"DWord", "\"DB1\".\"SByte\"", "00000000"},
    {"LInt*2", "\"DB1\".\"Int32\"", "fffffffff14865d6"},
};
const std::vector<NodeCase> kArrays = {
    {"Int[5]", "\"DB2\".\"Int16s\"", "0001fffe012cf0607fff"},
    {"Real[3]", "\"DB2\".\"Floats\"", "3f000000bfa00000447a0000"},
    {"Bool[4]", "\"DB2\".\"Bools\"", "01000101"},
    {"Bytes[6]", "\"DB2\".\"Bytes\"", "010203fafbfc"},
    {"Bytes[8]", "\"DB2\".\"Bytes\"", "010203fafbfc0000"},
    {"LReal[2]", "\"DB2\".\"Doubles\"", "bfc000000000000044dfde9f10a8d361"},
    {"DWord[2]", "\"DB2\".\"UInt32s\"", "00000001ee6b2800"},
    {"DInt[2]", "\"DB2\".\"UInt32s\"", "000000017fffffff"},
    {"Int[3]*10", "\"DB2\".\"Floats\"", "0005fff32710"},
    {"Byte[6]", "\"DB2\".\"Bytes\"", "010203fafbfc"},
};
const std::vector<NodeCase> kNodeIdForms = {
    {"DInt", "ns=2;i=1001", "000f4629"},
    {"Word", "ns=2;g=72962b91-fa75-4ae6-8d28-b404dc7daf63", "1092"},
    {"Int", "ns=2;b=T3N0cmVs", "ffb3"},
    {"DInt", "nsu=http://www.siemens.com/simatic-s7-opcua;s=\"DB1\".\"Int32\"", "f8a432eb"},
    {"Int", "ns=2;s=\"DB1\".\"Int16\"", "cfc7"},
};

struct TypedArea {
  std::uint32_t ImageOffset;
  const std::vector<NodeCase>* Nodes;
};

const TypedArea kTypedAreas[] = {
    {0, &kNatural}, {100, &kOtherNames}, {200, &kConversions}, {400, &kArrays}, {600, &kNodeIdForms},
};

TEST_F(UaRun, EveryNodeLandsAtItsOffsetForEveryTypeAndConversion) {
  std::string ini = "[Bridge]\r\nMode=Cyclic\r\n" + PlcSection(1, ua.Port(), kStatusAt);
  int number = 1;
  for (const TypedArea& area : kTypedAreas) ini += AreaSection(number++, 1, area.ImageOffset, NodeLines(*area.Nodes));
  StartIni(ini, {"W0"});
  ASSERT_TRUE(StateUntil(1)) << "the bridge did not read the OPC UA server; link state " << StatusOf()[kState];
  for (const TypedArea& area : kTypedAreas) ExpectNodes(area.ImageOffset, *area.Nodes);
  const Values status = StatusOf();
  EXPECT_EQ(status[kFailures], 0);
  EXPECT_EQ(status[kFailedAreas], 0);

  // What the block saw, node by node, for the driver's second opinion from
  // node-opcua's own client: "TYPE<tab>NODEID<tab>HEX".
  const char* path = std::getenv("OSTREL_CROSSCHECK_FILE");
  if (path == nullptr) return;
  std::ofstream out(path, std::ios::trunc);
  for (const TypedArea& area : kTypedAreas) {
    const std::vector<std::uint8_t> seen = ImageBytes(area.ImageOffset, static_cast<std::uint32_t>(BytesOf(*area.Nodes)));
    std::size_t at = 0;
    for (const NodeCase& c : *area.Nodes) {
      const std::size_t size = std::strlen(c.Hex) / 2;
      out << c.Type << "\t" << c.Node << "\t" << Hex(std::vector<std::uint8_t>(seen.begin() + at, seen.begin() + at + size))
          << "\n";
      at += size;
    }
  }
}

TEST_F(UaRun, AChangedValueIsSeenWithinTwoCycles) {
  StartIni("[Bridge]\r\nMode=Cyclic\r\n" + PlcSection(1, ua.Port(), kStatusAt) +
               AreaSection(1, 1, 0, {"Word \"DB1\".\"UInt16\"", "Int \"DB1\".\"Int16\""}),
           {"W0"});
  ASSERT_TRUE(StateUntil(1));
  for (int value = 1; value <= 5; ++value) {
    ASSERT_TRUE(ua.Command("set \"DB1\".\"Int16\" " + std::to_string(value)));
    const int cyclesAtChange = StatusOf()[kCycles];
    const DWORD changedAt = GetTickCount();
    std::vector<std::string> lines = {"W2"};
    for (int w = 0; w < kWords; ++w) lines.push_back("W" + std::to_string(kStatusAt + 2 * w));
    for (;;) {
      Lines(lines);
      const Values all = Step();
      if (all[0] == value) break;
      ASSERT_LT((all[1 + kCycles] - cyclesAtChange + 32768) % 32768, 2) << "value " << value << " not seen within two cycles";
      ASSERT_LT(GetTickCount() - changedAt, kSettleMs) << "value " << value << " not seen; link state " << all[1 + kState];
      Sleep(1);
    }
  }
  ASSERT_TRUE(ua.Command("set \"DB1\".\"Int16\" -12345"));
}

struct RefusalCase {
  const char* name;
  const char* node;
  int code;  // the record's last refusal word, kNoCode: not looked at
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class UaRefusal : public UaRun, public ::testing::WithParamInterface<RefusalCase> {};

// A node the server refuses or whose value does not convert: it keeps its
// bytes, its area's bit is set, the other areas stay current.
TEST_P(UaRefusal, LeavesTheOtherAreasCurrentWithTheCodeInTheRecord) {
  const RefusalCase& c = GetParam();
  StartIni("[Bridge]\r\nMode=Cyclic\r\n" + PlcSection(1, ua.Port(), kStatusAt) +
               AreaSection(1, 1, 0, {"Int \"DB1\".\"Int16\""}) +
               AreaSection(2, 1, 100, {"Word \"DB1\".\"UInt16\"", c.node}) +
               AreaSection(3, 1, 200, {"Byte \"DB1\".\"Byte\""}),
           {"W0"});
  ASSERT_TRUE(StateUntil(3)) << "current, but an area refused; link state " << StatusOf()[kState];
  ExpectNodes(0, {{"Int", "\"DB1\".\"Int16\"", "cfc7"}});
  ExpectNodes(200, {{"Byte", "\"DB1\".\"Byte\"", "a5"}});
  const Values status = StatusOf();
  if (c.code != kNoCode) {
    EXPECT_EQ(status[kLastException], c.code);
  }
  EXPECT_EQ(status[kFailures], 0) << "a refused node is no link failure";
  EXPECT_EQ(status[kLastFailure], 0);
  EXPECT_EQ(status[kFailedAreas], 2) << "the second area's bit";
  for (std::uint8_t b : ImageBytes(102, 8)) ASSERT_EQ(b, 0) << "a refused node keeps its bytes";
  ASSERT_TRUE(ua.Command("set \"DB1\".\"Byte\" 90"));
  EXPECT_TRUE(ByteUntil(200, 90)) << "the other areas move on";
  ASSERT_TRUE(ua.Command("set \"DB1\".\"Byte\" 165"));
}

const RefusalCase kRefusals[] = {
    {"AMissingNode", "Int \"DB9\".\"Missing\"", kBadNodeIdUnknown},
    {"ANodeNoOneMayRead", "DInt \"DB3\".\"Secret\"", kBadNotReadable},
    {"AStringIntoAnInt", "Int \"DB1\".\"Name\"", kNoCode},
    {"AnArrayOfAnotherLength", "Int[4] \"DB2\".\"Int16s\"", kNoCode},
};

INSTANTIATE_TEST_SUITE_P(UaRun, UaRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// The server's None endpoint takes a password only encrypted with its
// certificate (Basic256Sha256's RSA-OAEP).
TEST_F(UaRun, AUserWithItsPasswordReads) {
  StartIni("[Bridge]\r\nMode=Cyclic\r\n" + PlcSection(1, ua.Port(), kStatusAt, UserKeys()) +
               AreaSection(1, 1, 0, NodeLines(kNatural)),
           {"W0"});
  ASSERT_TRUE(StateUntil(1)) << "the bridge did not read as user " << kUser << "; link state " << StatusOf()[kState];
  ExpectNodes(0, kNatural);
  EXPECT_EQ(StatusOf()[kFailures], 0);
}

TEST_F(UaRun, AWrongPasswordIsLoggedOnceAndNeverReads) {
  const std::string log = ostrel_test::BesideTestProgram("opcua-password-test.log");
  DeleteFileA(log.c_str());
  StartIni("[Bridge]\r\nMode=Cyclic\r\nLogFile=opcua-password-test.log\r\n" +
               PlcSection(1, ua.Port(), kStatusAt, UserKeys("wrong")) +
               AreaSection(1, 1, 0, {"Int \"DB1\".\"Int16\""}),
           {"W0"});
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < kWrongPasswordRunMs) {
    ASSERT_EQ(StatusOf()[kState], 0) << "read with a wrong password";
    Sleep(20);
  }
  Sleep(kLogSettleMs);
  const std::string text = FileText(log);
  const std::vector<std::string> refusals = PasswordLines(text);
  ASSERT_EQ(refusals.size(), 1u) << "the refused password, said once:\n" << text;
  EXPECT_NE(refusals[0].find("BadUserAccessDenied"), std::string::npos) << "the server's refusal:\n" << text;
}

TEST_F(UaRun, TheServerStoppedAndStartedAgainGoesStaleAndReconnects) {
  StartIni("[Bridge]\r\nMode=Cyclic\r\n" + PlcSection(1, ua.Port(), kStatusAt) +
               AreaSection(1, 1, 0, {"Int \"DB1\".\"Int16\"", "DInt \"DB1\".\"Int32\""}),
           {"W0"});
  ASSERT_TRUE(StateUntil(1));
  const int failuresBefore = StatusOf()[kFailures];
  ASSERT_TRUE(ua.Command("stop"));
  ASSERT_TRUE(StateUntil(2)) << "the record never went stale";
  ExpectNodes(0, {{"Int", "\"DB1\".\"Int16\"", "cfc7"}, {"DInt", "\"DB1\".\"Int32\"", "f8a432eb"}});
  ASSERT_TRUE(ua.Command("start"));
  ASSERT_TRUE(StateUntil(1)) << "the bridge did not connect again; link state " << StatusOf()[kState];
  const Values after = StatusOf();
  EXPECT_GT(after[kFailures], failuresBefore);
  EXPECT_LT(after[kAge], 1000);
  // A new server: the value the bridge reads now is its own.
  ASSERT_TRUE(ua.Command("set \"DB1\".\"Int16\" 4321"));
  EXPECT_TRUE(WordUntil(0, 4321));
  ASSERT_TRUE(ua.Command("set \"DB1\".\"Int16\" -12345"));
}

// The short server grants 2500 ms a token: the run renews the channel at
// least three times (the driver asks the server how often) and every step
// in between sees current data with no failure.
TEST_F(UaRun, ARunLongerThanTheChannelLifetimeLosesNoCycle) {
  if (!shortLife.Available()) GTEST_SKIP() << "no server with a short channel lifetime";
  StartIni("[Bridge]\r\nMode=Cyclic\r\n" + PlcSection(1, shortLife.Port(), kStatusAt) +
               AreaSection(1, 1, 0, {"DWord \"DB3\".\"Counter\"", "Int \"DB1\".\"Int16\""}),
           {"W0"});
  ASSERT_TRUE(StateUntil(1));
  const DWORD start = GetTickCount();
  int lastCycles = StatusOf()[kCycles];
  int moves = 0;
  while (GetTickCount() - start < kLongRunMs) {
    const Values status = StatusOf();
    ASSERT_EQ(status[kState], 1) << "a cycle failed after " << GetTickCount() - start << " ms";
    ASSERT_EQ(status[kFailures], 0) << "a link failure after " << GetTickCount() - start << " ms";
    if (status[kCycles] != lastCycles) ++moves;
    lastCycles = status[kCycles];
    Sleep(50);
  }
  EXPECT_GT(moves, 20) << "the cycles stood still";
  ExpectNodes(4, {{"Int", "\"DB1\".\"Int16\"", "cfc7"}});
}

TEST_F(UaRun, AnOpcUaPlcBesideAnS7AndAModbusPlc) {
  if (!s7.Available()) GTEST_SKIP() << "no S7 server";
  Set(0, {0x1234, -2, 77});
  const std::string ini = "[Bridge]\r\nMode=Cyclic\r\n"
                          "[PLC1]\r\nProtocol=ModbusTcp\r\nHost=127.0.0.1\r\nPort=" +
                          std::to_string(SoftPlc::Port()) + "\r\nCycleMs=10\r\nStatusOffset=" +
                          std::to_string(kModbusStatusAt) +
                          "\r\n[Area1]\r\nPLC=1\r\nTable=Holding\r\nFirst=0\r\nCount=3\r\nImageOffset=0\r\n"
                          "[PLC2]\r\nProtocol=S7\r\nHost=127.0.0.1\r\nPort=" +
                          std::to_string(s7.Port()) + "\r\nSlot=2\r\nCycleMs=10\r\nStatusOffset=" +
                          std::to_string(kS7StatusAt) +
                          "\r\n[Area2]\r\nPLC=2\r\nArea=Q\r\nStart=0\r\nCount=16\r\nImageOffset=100\r\n" +
                          PlcSection(3, ua.Port(), kStatusAt) +
                          AreaSection(3, 3, 200, NodeLines(kNatural));
  StartIni(ini, {"W0"});
  ASSERT_TRUE(StateUntil(1)) << "OPC UA link state " << StatusOf()[kState];
  ASSERT_TRUE(StateUntil(1, kModbusStatusAt));
  ASSERT_TRUE(StateUntil(1, kS7StatusAt));
  Lines({"W0", "W2", "W4"});
  EXPECT_EQ(Step(), (Values{0x1234, -2, 77}));
  std::vector<std::uint8_t> served;
  for (std::uint32_t k = 0; k < 16; ++k) served.push_back(ServedByte("Q", k));
  EXPECT_EQ(Hex(ImageBytes(100, 16)), Hex(served));
  ExpectNodes(200, kNatural);
  // Each moves on while the others are read.
  Set(1, {-3});
  ASSERT_TRUE(s7.Command("set Q 0 a5"));
  ASSERT_TRUE(ua.Command("set \"DB1\".\"Byte\" 90"));
  EXPECT_TRUE(ByteUntil(100, 0xA5));
  EXPECT_TRUE(ByteUntil(201, 90));
  EXPECT_TRUE(WordUntil(2, -3));
  ASSERT_TRUE(s7.Command("set Q 0 " + Hex(ServedByte("Q", 0))));
  ASSERT_TRUE(ua.Command("set \"DB1\".\"Byte\" 165"));
}

std::vector<std::string> BigNodeLines(int count, const std::string& type) {
  std::vector<std::string> lines;
  for (int k = 0; k < count; ++k) lines.push_back(type + " \"Big\".\"N" + std::to_string(k) + "\"");
  return lines;
}

// 1000 nodes of four Doubles: the server takes at most 300 a Read, and a
// reply of 300 runs over its 8 KiB chunks.
TEST_F(UaRun, AThousandNodesInOneAreaTakeSeveralChunkedReads) {
  if (!big.Available()) GTEST_SKIP() << "no server of many nodes";
  StartIni("[Bridge]\r\nMode=Cyclic\r\n" + PlcSection(1, big.Port(), kStatusAt) +
               AreaSection(1, 1, kBigAt, BigNodeLines(kBigNodes, "LReal[" + std::to_string(kBigWidth) + "]")),
           {"W0"});
  ASSERT_TRUE(StateUntil(1)) << "link state " << StatusOf()[kState];
  const std::vector<std::uint8_t> seen = ImageBytes(kBigAt, kBigNodes * kBigWidth * 8);
  for (int k = 0; k < kBigNodes; ++k) {
    for (int j = 0; j < kBigWidth; ++j) {
      const std::size_t at = (static_cast<std::size_t>(k) * kBigWidth + j) * 8;
      ASSERT_EQ(Hex(std::vector<std::uint8_t>(seen.begin() + at, seen.begin() + at + 8)), Hex(DoubleBytes(BigValue(k, j))))
          << "node " << k << " element " << j << " at image byte " << kBigAt + at;
    }
  }
  const Values status = StatusOf();
  EXPECT_EQ(status[kFailures], 0);
  EXPECT_EQ(status[kFailedAreas], 0);
}

// Ten Reads a cycle, eight in flight, answered by the server in reverse.
TEST_F(UaRun, EightReadsInFlightAnsweredOutOfOrder) {
  if (!reverse.Available()) GTEST_SKIP() << "no server answering in reverse";
  StartIni("[Bridge]\r\nMode=Cyclic\r\n" + PlcSection(1, reverse.Port(), kStatusAt, "MaxInFlight=8\r\n") +
               AreaSection(1, 1, 0, BigNodeLines(kReverseNodes, "LReal")),
           {"W0"});
  ASSERT_TRUE(StateUntil(1)) << "link state " << StatusOf()[kState];
  // Some cycles, so that the order shows in the server's count.
  const int cycles = StatusOf()[kCycles];
  const DWORD start = GetTickCount();
  while ((StatusOf()[kCycles] - cycles + 32768) % 32768 < 10 && GetTickCount() - start < kSettleMs) Sleep(20);
  const std::vector<std::uint8_t> seen = ImageBytes(0, kReverseNodes * 8);
  for (int k = 0; k < kReverseNodes; ++k) {
    ASSERT_EQ(Hex(std::vector<std::uint8_t>(seen.begin() + k * 8, seen.begin() + k * 8 + 8)), Hex(DoubleBytes(BigValue(k, 0))))
        << "node " << k << " at image byte " << k * 8;
  }
  const Values status = StatusOf();
  EXPECT_EQ(status[kFailures], 0);
  EXPECT_EQ(status[kFailedAreas], 0);
}

}  // namespace
