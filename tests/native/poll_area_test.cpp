// The areas of the four tables: how each is split into reads within the
// protocol's limits, and where the reads' data land.
#include "poll_area.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mb = ostrel::bridge;

namespace {

struct SplitCase {
  mb::PollArea area;
  std::vector<mb::AreaRead> reads;  // first, quantity, image offset
};

class AreaReads : public ::testing::TestWithParam<SplitCase> {};

TEST_P(AreaReads, StayWithinTheLimitsAndLandWhereTheirItemsBelong) {
  const SplitCase& c = GetParam();
  ASSERT_EQ(mb::ReadCountOf(c.area), static_cast<int>(c.reads.size()));
  for (int k = 0; k < mb::ReadCountOf(c.area); ++k) {
    const mb::AreaRead read = mb::AreaReadAt(c.area, k);
    EXPECT_EQ(read.First, c.reads[k].First) << "read " << k;
    EXPECT_EQ(read.Quantity, c.reads[k].Quantity) << "read " << k;
    EXPECT_EQ(read.ImageOffset, c.reads[k].ImageOffset) << "read " << k;
  }
}

const SplitCase kSplitCases[] = {
    {{mb::ModbusTable::Holding, 10, 300, 1000}, {{10, 125, 1000}, {135, 125, 1250}, {260, 50, 1500}}},
    {{mb::ModbusTable::Input, 0, 125, 0}, {{0, 125, 0}}},
    {{mb::ModbusTable::Coils, 7, 2001, 100}, {{7, 2000, 100}, {2007, 1, 350}}},
    {{mb::ModbusTable::Discrete, 65535, 1, 65535}, {{65535, 1, 65535}}},
    {{mb::ModbusTable::Discrete, 0, 4000, 0}, {{0, 2000, 0}, {2000, 2000, 250}}},
};

INSTANTIATE_TEST_SUITE_P(PollArea, AreaReads, ::testing::ValuesIn(kSplitCases));

TEST(PollArea, ImageBytesAreTwoPerRegisterAndOnePerEightBits) {
  EXPECT_EQ(mb::ImageBytesOf({mb::ModbusTable::Holding, 0, 3, 0}), 6u);
  EXPECT_EQ(mb::ImageBytesOf({mb::ModbusTable::Input, 0, 1, 0}), 2u);
  EXPECT_EQ(mb::ImageBytesOf({mb::ModbusTable::Coils, 0, 8, 0}), 1u);
  EXPECT_EQ(mb::ImageBytesOf({mb::ModbusTable::Discrete, 0, 9, 0}), 2u);
}

TEST(PollArea, TableNamesIgnoreCase) {
  mb::ModbusTable table = mb::ModbusTable::Holding;
  EXPECT_TRUE(mb::TableNamed("coils", table));
  EXPECT_EQ(table, mb::ModbusTable::Coils);
  EXPECT_TRUE(mb::TableNamed("DISCRETE", table));
  EXPECT_EQ(table, mb::ModbusTable::Discrete);
  EXPECT_TRUE(mb::TableNamed("Input", table));
  EXPECT_EQ(table, mb::ModbusTable::Input);
  EXPECT_FALSE(mb::TableNamed("Coil", table));
  EXPECT_FALSE(mb::TableNamed("", table));
}

}  // namespace
