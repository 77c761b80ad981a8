// The bridge's settings from the text of its ini file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge_settings.h"

namespace mb = ostrel::bridge;

namespace {

TEST(BridgeSettings, MissingKeysGiveDefaultsForALocalServer) {
  const mb::BridgeSettings settings = mb::SettingsFromText(mb::SettingsText{});
  EXPECT_EQ(settings.Host, "127.0.0.1");
  EXPECT_EQ(settings.Port, 1502);
  EXPECT_EQ(settings.UnitId, 1);
  EXPECT_EQ(settings.Range.First, 0);
  EXPECT_EQ(settings.Range.Count, 100);
  EXPECT_EQ(settings.TimeoutMs, 200u);
  EXPECT_EQ(settings.ReconnectMs, 200u);
  EXPECT_EQ(settings.ReconnectMaxMs, 5000u);
}

TEST(BridgeSettings, TakesEveryKeyInTheIntegerRule) {
  mb::SettingsText text;
  text.Host = "plc.example";
  text.Port = "$1F6";
  text.UnitId = "0";
  text.FirstRegister = "0x100";
  text.RegisterCount = "300";
  text.TimeoutMs = "50";
  text.ReconnectMs = "0";
  text.ReconnectMaxMs = "1000";
  const mb::BridgeSettings settings = mb::SettingsFromText(text);
  EXPECT_EQ(settings.Host, "plc.example");
  EXPECT_EQ(settings.Port, 502);
  EXPECT_EQ(settings.UnitId, 0);
  EXPECT_EQ(settings.Range.First, 256);
  EXPECT_EQ(settings.Range.Count, 300);
  EXPECT_EQ(settings.TimeoutMs, 50u);
  EXPECT_EQ(settings.ReconnectMs, 0u);
  EXPECT_EQ(settings.ReconnectMaxMs, 1000u);
}

struct NumberCase {
  std::string port, unit, first, count, timeout;
  int wantPort, wantUnit, wantFirst, wantCount, wantTimeout;
};

class SettingsOutOfRange : public ::testing::TestWithParam<NumberCase> {};

TEST_P(SettingsOutOfRange, FallBackToTheDefaultOrAreCutToTheImage) {
  const NumberCase& c = GetParam();
  mb::SettingsText text;
  text.Port = c.port;
  text.UnitId = c.unit;
  text.FirstRegister = c.first;
  text.RegisterCount = c.count;
  text.TimeoutMs = c.timeout;
  const mb::BridgeSettings settings = mb::SettingsFromText(text);
  EXPECT_EQ(settings.Port, c.wantPort);
  EXPECT_EQ(settings.UnitId, c.wantUnit);
  EXPECT_EQ(settings.Range.First, c.wantFirst);
  EXPECT_EQ(settings.Range.Count, c.wantCount);
  EXPECT_EQ(settings.TimeoutMs, static_cast<std::uint32_t>(c.wantTimeout));
}

INSTANTIATE_TEST_SUITE_P(
    BridgeSettings, SettingsOutOfRange,
    ::testing::Values(NumberCase{"0", "256", "-1", "0", "0", 1502, 1, 0, 100, 200},
                      NumberCase{"65536", "-1", "32768", "32769", "60001", 1502, 1, 0, 100, 200},
                      NumberCase{"15o2", "one", "1 0", "", "2s", 1502, 1, 0, 100, 200},
                      NumberCase{"65535", "255", "32767", "10", "60000", 65535, 255, 32767, 1, 60000},
                      NumberCase{"", "", "32000", "32768", "", 1502, 1, 32000, 768, 200},
                      NumberCase{" 1503", "", "", "", "", 1503, 1, 0, 100, 200}));

TEST(BridgeSettings, TheLongestDelayIsNeverBelowTheFirst) {
  mb::SettingsText text;
  text.ReconnectMs = "3000";
  text.ReconnectMaxMs = "1000";
  const mb::BridgeSettings settings = mb::SettingsFromText(text);
  EXPECT_EQ(settings.ReconnectMs, 3000u);
  EXPECT_EQ(settings.ReconnectMaxMs, 3000u);
}

TEST(BridgeSettings, PollingDefaultsToCyclicEveryTenMsWithALogAndNoStatus) {
  const mb::BridgeSettings settings = mb::SettingsFromText(mb::SettingsText{});
  EXPECT_EQ(settings.Mode, mb::PollMode::Cyclic);
  EXPECT_EQ(settings.CycleMs, 10u);
  EXPECT_LT(settings.StatusOffset, 0);
  EXPECT_EQ(settings.LogFile, "OSL_S7AG.log");
}

TEST(BridgeSettings, TakesThePollingKeys) {
  mb::SettingsText text;
  text.Mode = "step";
  text.CycleMs = "0";
  text.StatusOffset = "$FFF0";
  text.HasLogFile = true;
  text.LogFile = "";
  const mb::BridgeSettings settings = mb::SettingsFromText(text);
  EXPECT_EQ(settings.Mode, mb::PollMode::Step);
  EXPECT_EQ(settings.CycleMs, 0u);
  EXPECT_EQ(settings.StatusOffset, 0xFFF0);
  EXPECT_EQ(settings.LogFile, "") << "an empty LogFile turns the log off";
}

TEST(BridgeSettings, PollingKeysOutOfRangeFallBack) {
  mb::SettingsText text;
  text.Mode = "sometimes";
  text.CycleMs = "-1";
  text.StatusOffset = "65521";  // the record would reach past the image
  const mb::BridgeSettings settings = mb::SettingsFromText(text);
  EXPECT_EQ(settings.Mode, mb::PollMode::Cyclic);
  EXPECT_EQ(settings.CycleMs, 10u);
  EXPECT_LT(settings.StatusOffset, 0);
}

TEST(BridgeSettings, WithoutAreaSectionsTheRegisterKeysNameTheOneHoldingArea) {
  mb::SettingsText text;
  text.FirstRegister = "300";
  text.RegisterCount = "20";
  const mb::BridgeSettings settings = mb::SettingsFromText(text);
  ASSERT_EQ(settings.Areas.size(), 1u);
  EXPECT_EQ(settings.Areas[0], (mb::PollArea{mb::ModbusTable::Holding, 300, 20, 600}));
  // With a status record inside it, the area is left out and named.
  text.StatusOffset = "610";
  const mb::BridgeSettings clashing = mb::SettingsFromText(text);
  EXPECT_TRUE(clashing.Areas.empty());
  ASSERT_EQ(clashing.LeftOut.size(), 1u);
  EXPECT_EQ(clashing.LeftOut[0].Number, 0);
}

TEST(BridgeSettings, AreaSectionsReplaceTheRegisterKeys) {
  mb::SettingsText text;
  text.FirstRegister = "300";
  text.Areas[2] = mb::AreaText{true, "Coils", "4", "12", "50"};
  const mb::BridgeSettings settings = mb::SettingsFromText(text);
  ASSERT_EQ(settings.Areas.size(), 1u);
  EXPECT_EQ(settings.Areas[0], (mb::PollArea{mb::ModbusTable::Coils, 4, 12, 50}));
}

TEST(BridgeSettings, AnyChangeMakesOtherSettings) {
  const mb::BridgeSettings base = mb::SettingsFromText(mb::SettingsText{});
  EXPECT_EQ(base, mb::SettingsFromText(mb::SettingsText{}));
  const std::vector<void (*)(mb::SettingsText&)> changes = {
      [](mb::SettingsText& t) { t.Host = "10.0.0.1"; },   [](mb::SettingsText& t) { t.Port = "502"; },
      [](mb::SettingsText& t) { t.UnitId = "2"; },        [](mb::SettingsText& t) { t.RegisterCount = "5"; },
      [](mb::SettingsText& t) { t.TimeoutMs = "300"; },   [](mb::SettingsText& t) { t.ReconnectMs = "50"; },
      [](mb::SettingsText& t) { t.Mode = "Step"; },       [](mb::SettingsText& t) { t.CycleMs = "20"; },
      [](mb::SettingsText& t) { t.StatusOffset = "900"; },
      [](mb::SettingsText& t) {
        t.HasLogFile = true;
        t.LogFile = "other.log";
      },
      [](mb::SettingsText& t) { t.Areas[0] = mb::AreaText{true, "Input", "0", "100", "0"}; },
  };
  for (std::size_t k = 0; k < changes.size(); ++k) {
    mb::SettingsText text;
    changes[k](text);
    EXPECT_NE(base, mb::SettingsFromText(text)) << "change " << k;
  }
}

}  // namespace
