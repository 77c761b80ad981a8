// An S7 PLC's keys and its areas' keys: defaults, the TSAPs each connection
// type gives, values rejected with the default in effect, and areas refused
// with the reason the log will give.
#include "s7_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_section_keys.h"

namespace s7 = ostrel::bridge::s7;
using ostrel::bridge::testing::FakeSectionKeys;

namespace {

TEST(S7PlcSettings, DefaultsCallAPgConnectionToRack0Slot2) {
  FakeSectionKeys keys{};
  const s7::S7PlcSettings settings = s7::ReadPlcSettings(keys);
  EXPECT_EQ(settings.Endpoints, (s7::Tsaps{0x0100, 0x0102}));
  EXPECT_TRUE(keys.Rejected().empty());
  EXPECT_EQ(s7::DescribePlcSettings(settings), "Rack=0 Slot=2 ConnectionType=PG LocalTsap=0x0100 RemoteTsap=0x0102");
}

TEST(S7PlcSettings, TheRemoteTsapFollowsTypeRackAndSlot) {
  struct Case {
    FakeSectionKeys keys;
    std::uint16_t wantLocal, wantRemote;
  };
  Case cases[] = {
      {{{"Slot", "1"}}, 0x0100, 0x0101},                                       // an S7-1500
      {{{"Slot", "0"}, {"ConnectionType", "op"}}, 0x0100, 0x0200},             // an S7-1200 as an OP
      {{{"Rack", "1"}, {"Slot", "3"}, {"ConnectionType", "Basic"}}, 0x0100, 0x0323},
      {{{"Rack", "7"}, {"Slot", "31"}}, 0x0100, 0x01FF},
      {{{"LocalTsap", "$4D57"}, {"RemoteTsap", "0x4D57"}}, 0x4D57, 0x4D57},    // a device with its own TSAPs
  };
  for (Case& c : cases) {
    const s7::S7PlcSettings settings = s7::ReadPlcSettings(c.keys);
    EXPECT_EQ(settings.Endpoints, (s7::Tsaps{c.wantLocal, c.wantRemote})) << s7::DescribePlcSettings(settings);
    EXPECT_TRUE(c.keys.Rejected().empty());
    EXPECT_TRUE(c.keys.NotTaken().empty());
  }
}

TEST(S7PlcSettings, RejectsValuesOutsideTheirRangeAndKeepsTheDefault) {
  struct Case {
    FakeSectionKeys keys;
    std::string wantRejected;
    std::uint16_t wantRemote;
  };
  Case cases[] = {
      {{{"Rack", "8"}}, "Rack=8 -> 0 (takes 0..7)", 0x0102},
      {{{"Slot", "32"}}, "Slot=32 -> 2 (takes 0..31)", 0x0102},
      {{{"Slot", "-1"}}, "Slot=-1 -> 2 (takes 0..31)", 0x0102},
      {{{"Slot", "1 ; S7-1500"}}, "Slot=1 ; S7-1500 -> 2 (takes 0..31)", 0x0102},
      {{{"ConnectionType", "PGX"}}, "ConnectionType=PGX -> PG (takes PG, OP or Basic)", 0x0102},
      {{{"RemoteTsap", "0x10000"}, {"Slot", "1"}}, "RemoteTsap=0x10000 -> 0x0101 (takes 0..65535)", 0x0101},
      {{{"LocalTsap", "tsap"}}, "LocalTsap=tsap -> 0x0100 (takes 0..65535)", 0x0102},
      // The TSAP wins, and the slot beside it is said to be not used.
      {{{"Slot", "5"}, {"RemoteTsap", "0x0201"}}, "Slot=5 -> RemoteTsap=0x0201", 0x0201},
  };
  for (Case& c : cases) {
    const s7::S7PlcSettings settings = s7::ReadPlcSettings(c.keys);
    EXPECT_EQ(c.keys.Rejected(), std::vector<std::string>{c.wantRejected});
    EXPECT_EQ(settings.Endpoints.Remote, c.wantRemote) << c.wantRejected;
  }
}

TEST(S7AreaSettings, NameTheBytesOfEveryArea) {
  struct Case {
    FakeSectionKeys keys;
    s7::S7Area want;
    const char* wantText;
  };
  Case cases[] = {
      {{{"Area", "Q"}, {"Start", "0"}, {"Count", "16"}, {"ImageOffset", "0"}},
       {s7::MemoryArea::Outputs, 0, 0, 16, 0}, "QB0..15"},
      {{{"Area", "db"}, {"DB", "10"}, {"Start", "0"}, {"Count", "100"}, {"ImageOffset", "100"}},
       {s7::MemoryArea::DataBlock, 10, 0, 100, 100}, "DB10.DBB0..99"},
      {{{"Area", "I"}, {"Start", "$10"}, {"Count", "65535"}, {"ImageOffset", "0"}},
       {s7::MemoryArea::Inputs, 0, 16, 65535, 0}, "IB16..65550"},
      {{{"Area", "M"}, {"Start", "2097151"}, {"Count", "1"}, {"ImageOffset", "65535"}},
       {s7::MemoryArea::Flags, 0, 2097151, 1, 65535}, "MB2097151..2097151"},
  };
  for (Case& c : cases) {
    s7::S7Area area;
    std::string why;
    ASSERT_TRUE(s7::ReadAreaSettings(c.keys, area, why)) << why;
    EXPECT_EQ(area, c.want) << c.wantText;
    EXPECT_EQ(s7::DescribeS7Area(area), c.wantText);
    EXPECT_TRUE(c.keys.NotTaken().empty());
  }
}

TEST(S7AreaSettings, RefusesAreasThatNameNoBytesAndTakesAllTheirKeys) {
  struct Case {
    FakeSectionKeys keys;
    const char* wantWhy;
  };
  Case cases[] = {
      {{{"Area", "Holding"}, {"Start", "0"}, {"Count", "1"}, {"ImageOffset", "0"}}, "Area=Holding (takes I, Q, M or DB)"},
      {{{"Start", "0"}, {"Count", "1"}, {"ImageOffset", "0"}}, "no Area= (takes I, Q, M or DB)"},
      {{{"Area", "DB"}, {"Start", "0"}, {"Count", "1"}, {"ImageOffset", "0"}}, "no DB= (takes 1..65535)"},
      {{{"Area", "DB"}, {"DB", "0"}, {"Start", "0"}, {"Count", "1"}, {"ImageOffset", "0"}}, "DB=0: at least 1"},
      {{{"Area", "Q"}, {"Start", "0"}, {"Count", "0"}, {"ImageOffset", "0"}}, "Count=0: at least 1"},
      {{{"Area", "Q"}, {"Start", "0"}, {"Count", "65536"}, {"ImageOffset", "0"}}, "Count=65536: at most 65535"},
      {{{"Area", "Q"}, {"Count", "1"}, {"ImageOffset", "0"}}, "no Start= (takes 0..2097151)"},
      {{{"Area", "M"}, {"Start", "2097151"}, {"Count", "2"}, {"ImageOffset", "0"}},
       "Start=2097151 and Count=2 run past byte 2097151"},
      {{{"Area", "Q"}, {"Start", "0"}, {"Count", "1"}, {"ImageOffset", "65536"}}, "ImageOffset=65536: at most 65535"},
      {{{"Area", "Q"}, {"Start", "0"}, {"Count", "1"}}, "no ImageOffset= (takes 0..65535)"},
  };
  for (Case& c : cases) {
    s7::S7Area area;
    std::string why;
    EXPECT_FALSE(s7::ReadAreaSettings(c.keys, area, why)) << c.wantWhy;
    EXPECT_EQ(why, c.wantWhy);
    EXPECT_TRUE(c.keys.NotTaken().empty()) << c.wantWhy;
  }
}

TEST(S7AreaSettings, ABlockNumberOutsideADataBlockIsRejected) {
  FakeSectionKeys keys{{"Area", "Q"}, {"DB", "10"}, {"Start", "0"}, {"Count", "1"}, {"ImageOffset", "0"}};
  s7::S7Area area;
  std::string why;
  ASSERT_TRUE(s7::ReadAreaSettings(keys, area, why));
  EXPECT_EQ(area.Block, 0);
  EXPECT_EQ(keys.Rejected(), std::vector<std::string>{"DB=10 -> none (only Area=DB has a block number)"});
}

}  // namespace
