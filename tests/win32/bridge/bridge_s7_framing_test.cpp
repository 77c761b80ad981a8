// S7 framing through the unchanged block, under Wine, against the S7
// servers of tests/s7peer/tricky_s7_peer.py (run_plcs_tests.py starts them on free
// loopback ports): a PDU in several data TPDUs and a fill byte behind the
// last odd item still give the PLC's values; a refused connection request,
// a disconnect request in mid-stream and an answer of the other protocol
// each give the log the reason in words.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "plcs_host.h"

using namespace bridge_test;

namespace {

constexpr int kStatusAt = 2000;
constexpr int kConnectedState = 1;
constexpr DWORD kRunMs = 1500;
const char* const kLog = "s7-framing-test.log";

std::uint8_t Served(int address) { return static_cast<std::uint8_t>(address * 7 + 1); }

// DB1.DBB0..404 at image byte 0 (two requests at the servers' 240-byte
// PDU) and QB0..4 at 1000; the block reads a few bytes of each and the state.
std::string S7Ini(int port) {
  return std::string("[Bridge]\nLogFile=") + kLog + "\n[PLC1]\nProtocol=S7\nHost=127.0.0.1\nPort=" +
         std::to_string(port) + "\nRack=0\nSlot=2\nStatusOffset=" + std::to_string(kStatusAt) +
         "\nTimeoutMs=1000\nReconnectMs=100\nReconnectMaxMs=400\nCycleMs=10\n"
         "[Area1]\nPLC=1\nArea=DB\nDB=1\nStart=0\nCount=405\nImageOffset=0\n"
         "[Area2]\nPLC=1\nArea=Q\nStart=0\nCount=5\nImageOffset=1000\n";
}

const std::vector<int> kBytesRead = {0, 1, 221, 222, 223, 404, 1000, 1004};

std::vector<std::string> Lines() {
  std::vector<std::string> lines;
  for (int at : kBytesRead) lines.push_back(std::to_string(at));
  lines.push_back("W" + std::to_string(kStatusAt));
  return lines;
}

// The block's outputs hold the PLC's bytes and state 1.
bool Arrived(const Values& v) {
  if (v.size() != kBytesRead.size() + 1 || v.back() != kConnectedState) return false;
  for (std::size_t k = 0; k < kBytesRead.size(); ++k) {
    const int at = kBytesRead[k];
    if (static_cast<std::uint8_t>(v[k]) != Served(at < 1000 ? at : at - 1000)) return false;
  }
  return true;
}

struct FramingCase {
  const char* name;
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  const char* portVariable;
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  bool values;  // the PLC's values arrive
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  const char* logged;  // what the log must say, or null
};

void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.name; }

class S7Framing : public ::testing::TestWithParam<FramingCase> {};

TEST_P(S7Framing, GivesTheValuesOrTheReasonInWords) {
  const FramingCase& c = GetParam();
  const int port = EnvPort(c.portVariable);
  if (port == 0) GTEST_SKIP() << "no scripted S7 server: run through run_plcs_tests.py";
  DeleteFileA(ostrel_test::BesideTestProgram(kLog).c_str());
  WriteIni(S7Ini(port));
  {
    BlocksHost host({Lines()});
    host.Start();
    bool arrived = false;
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < kRunMs && !(arrived && c.logged == nullptr)) {
      const bool now = Arrived(host.Step(0));
      arrived = arrived || now;
      Sleep(5);
    }
    EXPECT_EQ(arrived, c.values) << "the PLC's values and state 1";
  }
  if (c.logged == nullptr) return;
  const std::string log = ReadBesideProgram(kLog);
  EXPECT_NE(log.find(c.logged), std::string::npos) << log;
}

const FramingCase kFramingCases[] = {
    {"APduInSeveralDataTpdus", "OSTREL_S7_TRICKY_SPLIT_PORT", true, nullptr},
    {"AFillByteBehindTheLastOddItem", "OSTREL_S7_TRICKY_FILL_PORT", true, nullptr},
    {"TheConnectionRequestRefused", "OSTREL_S7_TRICKY_REFUSE_PORT", false,
     // (Whether the line begins "cannot connect" or "disconnected" is the engine's
     // matter of when a connection counts as made.)
     "refused or closed by the server (the PLC refuses the connection request (reason 0x02: no "
     "session entity attached to the TSAP): check Rack and Slot (asked: rack 0, slot 2, remote TSAP 0x0102))"},
    {"ADisconnectRequestInMidStream", "OSTREL_S7_TRICKY_DISCONNECT_PORT", true,
     "disconnected: refused or closed by the server (the PLC closes the connection (reason 0x80: normal disconnect))"},
    {"AModbusAnswer", "OSTREL_S7_TRICKY_MODBUS_PORT", false,
     "this looks like a Modbus PLC: set Protocol=ModbusTcp"},
};

INSTANTIATE_TEST_SUITE_P(Bridge, S7Framing, ::testing::ValuesIn(kFramingCases),
                         [](const ::testing::TestParamInfo<FramingCase>& info) { return info.param.name; });

// A Modbus PLC pointed at an S7 server: the log says which protocol to set.
TEST(ProtocolMixUp, AModbusPlcAtAnS7ServerIsToldToSetProtocolS7) {
  const int port = EnvPort("OSTREL_S7_TRICKY_SPLIT_PORT");
  if (port == 0) GTEST_SKIP() << "no scripted S7 server: run through run_plcs_tests.py";
  DeleteFileA(ostrel_test::BesideTestProgram(kLog).c_str());
  WriteIni(std::string("[Bridge]\nLogFile=") + kLog + "\n[PLC1]\nHost=127.0.0.1\nPort=" + std::to_string(port) +
           "\nTimeoutMs=1000\nReconnectMs=100\nCycleMs=10\n[Area1]\nPLC=1\nTable=Holding\nFirst=0\nCount=4\n"
           "ImageOffset=0\n");
  {
    BlocksHost host({{"W0"}});
    host.Start();
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 300) {
      host.Step(0);
      Sleep(5);
    }
  }
  const std::string log = ReadBesideProgram(kLog);
  EXPECT_NE(log.find("this looks like an S7 PLC: set Protocol=S7"), std::string::npos) << log;
}

}  // namespace
