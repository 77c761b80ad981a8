// S7 PLCs through the unchanged block: the bridge's [PLCn] Protocol=S7
// against node-snap7's S7 server (a server no one here wrote), started by
// run_s7_tests.py on free loopback ports, one granting 960-byte PDUs and one
// granting 240. Every image byte the tests look at is read by the block's
// own lines, fifty at a time.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bridge_fixture.h"
#include "s7_peer_control.h"

using namespace bridge_test;

namespace {

constexpr int kModbusStatusAt = 4016;
constexpr int kItemObjectMissing = 0x0A;
constexpr int kItemAddressOutOfRange = 0x05;
constexpr int kRefusedOrClosed = 2;

// One [AreaN] of the S7 PLC: KIND is I, Q, M or DBn, as the server names it.
struct S7Area {
  std::string Kind;
  std::uint32_t Start;
  std::uint32_t Count;
  std::uint32_t ImageOffset;
};

std::string Hex(std::uint8_t value) {
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02x", value);
  return hex;
}

std::string AreaSection(int number, int plc, const S7Area& a) {
  std::ostringstream text;
  text << "[Area" << number << "]\r\nPLC=" << plc << "\r\n";
  if (a.Kind.compare(0, 2, "DB") == 0) {
    text << "Area=DB\r\nDB=" << a.Kind.substr(2) << "\r\n";
  } else {
    text << "Area=" << a.Kind << "\r\n";
  }
  text << "Start=" << a.Start << "\r\nCount=" << a.Count << "\r\nImageOffset=" << a.ImageOffset << "\r\n";
  return text.str();
}

std::string S7PlcSection(int number, int port, int statusOffset, int cycleMs) {
  std::ostringstream text;
  text << "[PLC" << number << "]\r\nProtocol=S7\r\nHost=127.0.0.1\r\nPort=" << port << "\r\nSlot=2\r\n"
       << "CycleMs=" << cycleMs << "\r\nTimeoutMs=1000\r\nReconnectMs=" << kReconnectMs
       << "\r\nReconnectMaxMs=" << kReconnectMaxMs << "\r\nMaxInFlight=8\r\nStatusOffset=" << statusOffset << "\r\n";
  return text.str();
}

class S7Run : public IniRun {
 protected:
  void SetUp() override {
    if (!peer.Available() || !smallPdu.Available()) GTEST_SKIP() << "no S7 server: run through run_s7_tests.py";
    IniRun::SetUp();
  }

  static std::string Ini(int port, const std::vector<S7Area>& areas, int cycleMs = 10) {
    std::string text = "[Bridge]\r\nMode=Cyclic\r\n" + S7PlcSection(1, port, kStatusAt, cycleMs);
    for (std::size_t k = 0; k < areas.size(); ++k) text += AreaSection(static_cast<int>(k + 1), 1, areas[k]);
    return text;
  }

  static std::vector<std::uint8_t> Served(const S7Area& area) {
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t k = 0; k < area.Count; ++k) bytes.push_back(ServedByte(area.Kind, area.Start + k));
    return bytes;
  }

  void ExpectServed(const S7Area& area) {
    const std::vector<std::uint8_t> seen = ImageBytes(area.ImageOffset, area.Count);
    const std::vector<std::uint8_t> served = Served(area);
    for (std::uint32_t k = 0; k < area.Count; ++k) {
      ASSERT_EQ(int(seen[k]), int(served[k])) << area.Kind << " byte " << area.Start + k << " at image byte "
                                              << area.ImageOffset + k;
    }
  }

  S7Peer peer{"OSTREL_S7"};
  S7Peer smallPdu{"OSTREL_S7_SMALL"};
};

const std::vector<S7Area> kEveryKind = {{"I", 0, 64, 0},       {"Q", 0, 64, 100},      {"M", 0, 256, 200},
                                        {"DB1", 0, 1000, 1000}, {"DB10", 0, 100, 2100}, {"DB3", 0, 16, 2300}};

TEST_F(S7Run, EveryAreaLandsAtItsImageBytes) {
  StartIni(Ini(peer.Port(), kEveryKind), {"W0"});
  ASSERT_TRUE(StateUntil(1)) << "the bridge did not read the S7 server";
  for (const S7Area& area : kEveryKind) ExpectServed(area);
  // A word line reads an S7 word: QW2 is QB2 high, QB3 low.
  Lines({"W102"});
  const int qw2 = static_cast<std::int16_t>(ServedByte("Q", 2) << 8 | ServedByte("Q", 3));
  EXPECT_EQ(Step(), Values{qw2});
  const Values status = StatusOf();
  EXPECT_EQ(status[kFailures], 0);
  EXPECT_EQ(status[kFailedAreas], 0);

  // What the block saw, for the driver's second opinion from nodes7; the
  // flags are left out, since other tests change them.
  const char* path = std::getenv("OSTREL_CROSSCHECK_FILE");
  if (path == nullptr) return;
  std::ofstream out(path, std::ios::trunc);
  for (const S7Area& area : kEveryKind) {
    if (area.Kind == "M") continue;
    out << area.Kind << " " << area.Start << " " << area.Count << " ";
    for (std::uint8_t b : ImageBytes(area.ImageOffset, area.Count)) out << Hex(b);
    out << "\n";
  }
}

TEST_F(S7Run, ABlockLongerThanAPduIsSplitAndJoined) {
  // 240-byte PDUs carry 222 bytes a reply: DB1 takes five requests.
  const std::vector<S7Area> areas = {{"DB1", 0, 1000, 0}, {"DB10", 3, 97, 1000}, {"Q", 1, 7, 1100}};
  StartIni(Ini(smallPdu.Port(), areas), {"W0"});
  ASSERT_TRUE(StateUntil(1));
  for (const S7Area& area : areas) ExpectServed(area);
}

TEST_F(S7Run, AChangedByteIsSeenWithinTwoCycles) {
  StartIni(Ini(peer.Port(), {{"M", 0, 16, 0}}, 30), {"W0"});
  ASSERT_TRUE(StateUntil(1));
  for (int value = 1; value <= 5; ++value) {
    ASSERT_TRUE(peer.Command("set M 10 " + Hex(static_cast<std::uint8_t>(value))));
    const int cyclesAtChange = StatusOf()[kCycles];
    const DWORD changedAt = GetTickCount();
    std::vector<std::string> lines = {"10"};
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
  ASSERT_TRUE(peer.Command("set M 10 " + Hex(ServedByte("M", 10))));
}

struct RefusalCase {
  const char* name;
  S7Area area;
  int code;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class S7Refusal : public S7Run, public ::testing::WithParamInterface<RefusalCase> {};

// A missing block and a read past a block's end: the area keeps its bytes,
// the others stay current, and the record holds the item's return code.
TEST_P(S7Refusal, LeavesTheOtherAreasCurrentWithTheCodeInTheRecord) {
  const RefusalCase& c = GetParam();
  StartIni(Ini(peer.Port(), {{"M", 32, 8, 0}, c.area, {"DB10", 0, 4, 200}}), {"W0"});
  ASSERT_TRUE(StateUntil(3)) << "current, but an area refused";
  ExpectServed({"M", 32, 8, 0});
  ExpectServed({"DB10", 0, 4, 200});
  const Values status = StatusOf();
  EXPECT_EQ(status[kLastException], c.code);
  EXPECT_EQ(status[kFailures], 0) << "a refused item is no link failure";
  EXPECT_EQ(status[kLastFailure], 0);
  EXPECT_EQ(status[kFailedAreas], 2) << "the second area's bit";
  for (std::uint8_t b : ImageBytes(c.area.ImageOffset, c.area.Count)) ASSERT_EQ(b, 0) << "a refused area keeps its bytes";
  ASSERT_TRUE(peer.Command("set M 33 5a"));
  EXPECT_TRUE(ByteUntil(1, 0x5A)) << "the other areas move on";
  ASSERT_TRUE(peer.Command("set M 33 " + Hex(ServedByte("M", 33))));
}

const RefusalCase kRefusals[] = {
    {"AMissingBlock", {"DB99", 0, 4, 100}, kItemObjectMissing},
    {"AReadPastABlocksEnd", {"DB2", 240, 20, 100}, kItemAddressOutOfRange},
};

INSTANTIATE_TEST_SUITE_P(S7Run, S7Refusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST_F(S7Run, TheServerStoppedAndStartedAgainGoesStaleAndReconnects) {
  StartIni(Ini(peer.Port(), {{"Q", 0, 8, 0}}), {"W0"});
  ASSERT_TRUE(StateUntil(1));
  const int failuresBefore = StatusOf()[kFailures];
  ASSERT_TRUE(peer.Command("stop"));
  ASSERT_TRUE(StateUntil(2)) << "the record never went stale";
  EXPECT_EQ(StatusOf()[kLastFailure], kRefusedOrClosed);
  ExpectServed({"Q", 0, 8, 0});
  ASSERT_TRUE(peer.Command("start"));
  ASSERT_TRUE(StateUntil(1)) << "the bridge did not connect again";
  const Values after = StatusOf();
  EXPECT_GT(after[kFailures], failuresBefore);
  EXPECT_LT(after[kAge], 1000);
  ExpectServed({"Q", 0, 8, 0});
}

TEST_F(S7Run, StepModeReadsThePlcInEveryStep) {
  std::string ini = Ini(peer.Port(), {{"Q", 8, 4, 0}, {"DB10", 90, 10, 100}});
  ini.replace(ini.find("Mode=Cyclic"), sizeof "Mode=Cyclic" - 1, "Mode=Step");
  StartIni(ini, {"W0"});
  ExpectServed({"Q", 8, 4, 0});
  ExpectServed({"DB10", 90, 10, 100});
  ASSERT_TRUE(peer.Command("set Q 9 c3"));
  Lines({"1"});
  EXPECT_EQ(Step(), Values{0xC3}) << "the next step reads the PLC again";
  ASSERT_TRUE(peer.Command("set Q 9 " + Hex(ServedByte("Q", 9))));
}

TEST_F(S7Run, AnS7PlcAndAModbusPlcSideBySide) {
  Set(0, {0x1234, -2, 77});
  const std::string ini = "[Bridge]\r\nMode=Cyclic\r\n"
                          "[PLC1]\r\nProtocol=ModbusTcp\r\nHost=127.0.0.1\r\nPort=" +
                          std::to_string(SoftPlc::Port()) + "\r\nCycleMs=10\r\nStatusOffset=" +
                          std::to_string(kModbusStatusAt) +
                          "\r\n[Area1]\r\nPLC=1\r\nTable=Holding\r\nFirst=0\r\nCount=3\r\nImageOffset=0\r\n" +
                          S7PlcSection(2, peer.Port(), kStatusAt, 10) + AreaSection(2, 2, {"Q", 0, 16, 100}) +
                          AreaSection(3, 2, {"DB10", 0, 100, 200});
  StartIni(ini, {"W0"});
  ASSERT_TRUE(StateUntil(1));
  ASSERT_TRUE(StateUntil(1, kModbusStatusAt));
  Lines({"W0", "W2", "W4"});
  EXPECT_EQ(Step(), (Values{0x1234, -2, 77}));
  ExpectServed({"Q", 0, 16, 100});
  ExpectServed({"DB10", 0, 100, 200});
  Set(1, {-3});
  ASSERT_TRUE(peer.Command("set DB10 0 a5"));
  EXPECT_TRUE(ByteUntil(200, 0xA5));
  Lines({"W2"});
  EXPECT_TRUE(StepUntil({-3}));
  ASSERT_TRUE(peer.Command("set DB10 0 " + Hex(ServedByte("DB10", 0))));
}

}  // namespace
