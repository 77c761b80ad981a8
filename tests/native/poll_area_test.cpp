// The areas of the four tables: how each is split into reads within the
// protocol's limits, where the reads' data land, and which areas a file's
// sections give, with the bad and the overlapping ones left out.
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

mb::AreaText Section(const char* table, const char* first, const char* count, const char* offset) {
  return mb::AreaText{true, table, first, count, offset};
}

struct PlanCase {
  const char* name;
  mb::AreaText section;  // [Area2], after a good [Area1]: Holding 0..9 at byte 0
  long statusOffset;
  bool kept;
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class AreaSections : public ::testing::TestWithParam<PlanCase> {};

TEST_P(AreaSections, AreKeptOrLeftOutWithTheirNumber) {
  const PlanCase& c = GetParam();
  mb::AreaText sections[mb::kMaxAreas];
  sections[0] = Section("Holding", "0", "10", "0");
  sections[1] = c.section;
  sections[5] = Section("Coils", "0", "16", "$8000");
  const mb::AreaPlan plan = mb::PlanAreas(sections, c.statusOffset);
  ASSERT_EQ(plan.Areas.size(), c.kept ? 3u : 2u) << "the other areas still run";
  EXPECT_EQ(plan.Areas.front(), (mb::PollArea{mb::ModbusTable::Holding, 0, 10, 0}));
  EXPECT_EQ(plan.Areas.back(), (mb::PollArea{mb::ModbusTable::Coils, 0, 16, 0x8000}));
  if (c.kept) {
    EXPECT_TRUE(plan.LeftOut.empty());
  } else {
    ASSERT_EQ(plan.LeftOut.size(), 1u);
    EXPECT_EQ(plan.LeftOut[0].Number, 2);
    EXPECT_FALSE(plan.LeftOut[0].Reason.empty());
  }
}

const PlanCase kPlanCases[] = {
    {"InputRightAfterTheFirst", Section("input", "100", "125", "20"), -1, true},
    {"LastByteOfTheImage", Section("Discrete", "0", "8", "65535"), -1, true},
    {"UnknownTable", Section("Registers", "0", "1", "100"), -1, false},
    {"NoTable", Section("", "0", "1", "100"), -1, false},
    {"CountZero", Section("Input", "0", "0", "100"), -1, false},
    {"PastTheLastItem", Section("Coils", "65535", "2", "100"), -1, false},
    {"FirstNotANumber", Section("Input", "ten", "1", "100"), -1, false},
    {"OffsetMissing", Section("Input", "0", "1", ""), -1, false},
    {"PastTheImage", Section("Holding", "0", "2", "65533"), -1, false},
    {"OverlapsAnEarlierArea", Section("Input", "0", "1", "19"), -1, false},
    {"OverlapsTheStatusRecord", Section("Input", "0", "4", "100"), 106, false},
    {"EndsRightBeforeTheStatusRecord", Section("Input", "0", "3", "100"), 106, true},
};

INSTANTIATE_TEST_SUITE_P(PollArea, AreaSections, ::testing::ValuesIn(kPlanCases),
                         [](const ::testing::TestParamInfo<PlanCase>& info) { return info.param.name; });

}  // namespace
