// An S7 PLC in OSL_S7AG.ini as the bridge reads it: Protocol=S7 makes the
// PLC's protocol, its keys and areas go to it, and it stands beside a Modbus
// PLC with the same checks of the image for both.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bridge_settings.h"
#include "s7_protocol.h"

namespace mb = ostrel::bridge;

namespace {

mb::BridgeSettings Read(const std::string& text) { return mb::ReadBridgeSettings(mb::IniText(text), "x.ini"); }

std::string AllNotes(const mb::BridgeSettings& settings) {
  std::string all;
  for (const std::string& line : settings.Notes.Lines()) all += line + "\n";
  return all;
}

bool Noted(const mb::BridgeSettings& settings, const std::string& part) {
  return AllNotes(settings).find(part) != std::string::npos;
}

const char* const kTwoPlcs =
    "[PLC1]\nProtocol=ModbusTcp\nHost=127.0.0.1\nStatusOffset=1000\n"
    "[PLC2]\nProtocol=s7\nHost=10.0.0.20\nSlot=1\nConnectionType=OP\nStatusOffset=1016\n"
    "[Area1]\nTable=Holding\nFirst=0\nCount=10\nImageOffset=200\n"
    "[Area2]\nPLC=2\nArea=Q\nStart=0\nCount=16\nImageOffset=0\n"
    "[Area3]\nPLC=2\nArea=DB\nDB=10\nStart=0\nCount=100\nImageOffset=100\n";

TEST(S7Ini, AnS7PlcBesideAModbusPlc) {
  const mb::BridgeSettings s = Read(kTwoPlcs);
  ASSERT_EQ(s.Plcs.size(), 2u) << AllNotes(s);
  const mb::PlcSettings& plc = s.Plcs[1];
  EXPECT_EQ(plc.Name(), "PLC2 10.0.0.20:102");
  EXPECT_STREQ(plc.Protocol->Name(), "S7");
  const auto* s7 = dynamic_cast<const mb::s7::S7Protocol*>(plc.Protocol.get());
  ASSERT_NE(s7, nullptr);
  EXPECT_EQ(s7->Settings().Endpoints, (mb::s7::Tsaps{0x0100, 0x0201}));
  const std::string described = plc.Describe(s.Mode);
  EXPECT_EQ(described.substr(described.find("Protocol=")),
            "Protocol=S7 Rack=0 Slot=1 ConnectionType=OP LocalTsap=0x0100 RemoteTsap=0x0201; "
            "QB0..15 at byte 0; DB10.DBB0..99 at byte 100");
  using K = mb::ImageSpan::Kind;
  EXPECT_EQ(mb::FilledSpans(s), (std::vector<mb::ImageSpan>{{K::Area, 0, 0, 200, 20},
                                                            {K::Status, 0, 0, 1000, 16},
                                                            {K::Area, 1, 0, 0, 16},
                                                            {K::Area, 1, 1, 100, 100},
                                                            {K::Status, 1, 0, 1016, 16}}));
  EXPECT_TRUE(s.Notes.Lines().empty()) << AllNotes(s);
}

TEST(S7Ini, KeysOfTheOtherProtocolAndBadValuesAreNoted) {
  const mb::BridgeSettings s = Read(
      "[PLC1]\nProtocol=S7\nHost=10.0.0.1\nSlot=40\nUnitId=3\n"
      "[Area1]\nArea=Q\nStart=0\nCount=4\nImageOffset=0\nTable=Holding\n"
      "[Area2]\nArea=DB\nStart=0\nCount=4\nImageOffset=10\n"
      "[Area3]\nArea=M\nStart=0\nCount=10\nImageOffset=2\n"
      "[Area4]\nArea=I\nStart=0\nCount=10\nImageOffset=65530\n");
  ASSERT_EQ(s.Plcs.size(), 1u);
  EXPECT_TRUE(Noted(s, "[PLC1] Slot=40 (line 4) not used: 2 (takes 0..31) in effect")) << AllNotes(s);
  EXPECT_TRUE(Noted(s, "[PLC1] UnitId=3 (line 5) not taken: no such key")) << AllNotes(s);
  EXPECT_TRUE(Noted(s, "[Area1] Table=Holding (line 11) not taken: no such key")) << AllNotes(s);
  EXPECT_TRUE(Noted(s, "left out [Area2]: no DB= (takes 1..65535)")) << AllNotes(s);
  EXPECT_TRUE(Noted(s, "left out [Area3] (image 2..11): it overlaps [Area1] (image 0..3)")) << AllNotes(s);
  EXPECT_TRUE(Noted(s, "left out [Area4]: it needs image bytes 65530..65539, past the image end 65535")) << AllNotes(s);
  ASSERT_EQ(s.Plcs[0].Areas.size(), 1u);
  EXPECT_EQ(s.Plcs[0].Protocol->DescribeArea(0), "QB0..3");
  EXPECT_EQ(s.Plcs[0].Protocol->DescribeArea(1), "") << "the areas left out were dropped";
}

}  // namespace
