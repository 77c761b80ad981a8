// The read plan: areas split where one reply cannot carry them, short ones
// sharing requests up to both the request's and the reply's length, fill
// bytes counted, and every byte of every area read exactly once.
#include "read_plan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

namespace s7 = ostrel::bridge::s7;

namespace {

s7::S7Area Block(std::uint16_t block, std::uint16_t count, std::uint32_t offset, std::uint32_t start = 0) {
  return s7::S7Area{s7::MemoryArea::DataBlock, block, start, count, offset};
}

s7::S7Area Outputs(std::uint16_t count, std::uint32_t offset) {
  return s7::S7Area{s7::MemoryArea::Outputs, 0, 0, count, offset};
}

// Every request keeps to the PDU both ways, and the items cover each area's
// bytes once, in order, each landing at its own image byte.
void ExpectSound(const std::vector<s7::PlannedRead>& reads, const std::vector<s7::S7Area>& areas, std::size_t pdu) {
  std::map<std::uint16_t, std::uint32_t> covered;
  for (const s7::PlannedRead& read : reads) {
    ASSERT_GE(read.Count, 1u);
    EXPECT_LE(s7::ReadRequestPduBytes(read.Count), pdu);
    std::size_t reply = s7::kReadReplyFixedBytes;
    for (std::size_t i = 0; i < read.Count; ++i) {
      const s7::ReadItem& item = read.Items[i];
      reply += s7::ReplyItemBytes(item.Count) + (i + 1 < read.Count ? s7::FillBytes(item.Count) : 0);
      const s7::S7Area& area = areas[read.AreaIndex[i]];
      EXPECT_EQ(item.Area, area.Area);
      EXPECT_EQ(item.Block, area.Block);
      EXPECT_EQ(item.Start, area.Start + covered[read.AreaIndex[i]]) << "pieces out of order";
      EXPECT_EQ(read.ImageOffset[i], area.ImageOffset + (item.Start - area.Start));
      covered[read.AreaIndex[i]] += item.Count;
    }
    EXPECT_EQ(reply, read.ReplyPduBytes);
    EXPECT_LE(reply, pdu);
  }
  for (std::size_t a = 0; a < areas.size(); ++a) EXPECT_EQ(covered[static_cast<std::uint16_t>(a)], areas[a].Count) << a;
}

TEST(PduLimits, FollowFromTheHeadersOfRequestAndReply) {
  EXPECT_EQ(s7::LimitsOf(240).ItemsPerRead, 19u);
  EXPECT_EQ(s7::LimitsOf(240).BytesPerItem, 222u);
  EXPECT_EQ(s7::LimitsOf(960).ItemsPerRead, 20u);
  EXPECT_EQ(s7::LimitsOf(960).BytesPerItem, 942u);
  EXPECT_EQ(s7::LimitsOf(24).ItemsPerRead, 1u);
  EXPECT_EQ(s7::LimitsOf(24).BytesPerItem, 6u);
}

TEST(ReadPlan, SplitsALongAreaIntoWholeReplies) {
  const std::vector<s7::S7Area> areas = {Block(1, 1000, 100, 7)};
  const std::vector<s7::PlannedRead> reads = s7::PlanReads(areas, 240);
  ASSERT_EQ(reads.size(), 5u);
  for (std::size_t r = 0; r < 4; ++r) {
    EXPECT_EQ(reads[r].Items[0].Count, 222u);
    EXPECT_EQ(reads[r].ReplyPduBytes, 240u) << "a whole reply";
  }
  EXPECT_EQ(reads[4].Items[0].Start, 7u + 888u);
  EXPECT_EQ(reads[4].Items[0].Count, 112u);
  EXPECT_EQ(reads[4].ImageOffset[0], 100u + 888u);
  ExpectSound(reads, areas, 240);
}

TEST(ReadPlan, ShortAreasShareOneRequest) {
  const std::vector<s7::S7Area> areas = {Outputs(16, 0), Block(10, 100, 100), {s7::MemoryArea::Inputs, 0, 4, 8, 300},
                                         {s7::MemoryArea::Flags, 0, 0, 32, 400}};
  const std::vector<s7::PlannedRead> reads = s7::PlanReads(areas, 240);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].Count, 4u);
  ExpectSound(reads, areas, 240);
}

TEST(ReadPlan, TheRestOfASplitAreaJoinsTheShortOnes) {
  const std::vector<s7::S7Area> areas = {Outputs(8, 0), Block(1, 1000, 100), Block(10, 100, 2000)};
  const std::vector<s7::PlannedRead> reads = s7::PlanReads(areas, 960);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].Items[0].Count, 942u);
  EXPECT_EQ(reads[1].Count, 3u) << "QB0..7, DB1's last 58 bytes and DB10";
  ExpectSound(reads, areas, 960);
}

TEST(ReadPlan, KeepsToTheItemLimitsOfProtocolAndRequest) {
  struct Case {
    std::size_t areas;
    std::size_t pdu;
    std::size_t wantReads;
  };
  const Case cases[] = {
      {20, 960, 1}, {21, 960, 2},  // the protocol's 20 items
      {7, 100, 1},  {8, 100, 2},   // 12 + 7 * 12 = 96 bytes of request
  };
  for (const Case& c : cases) {
    std::vector<s7::S7Area> areas;
    for (std::size_t a = 0; a < c.areas; ++a) areas.push_back(Block(static_cast<std::uint16_t>(a + 1), 2, 10 * a));
    const std::vector<s7::PlannedRead> reads = s7::PlanReads(areas, c.pdu);
    EXPECT_EQ(reads.size(), c.wantReads) << c.areas << " areas at PDU " << c.pdu;
    ExpectSound(reads, areas, c.pdu);
  }
}

TEST(ReadPlan, CountsTheFillByteOfAnOddItemThatAnotherFollows) {
  // 14 + (4 + 101) + 1 + (4 + 99) = 223 with the fill byte behind the odd
  // first item; 222 without it.
  const std::vector<s7::S7Area> areas = {Block(1, 101, 0), Block(2, 99, 200)};
  EXPECT_EQ(s7::PlanReads(areas, 223).size(), 1u);
  EXPECT_EQ(s7::PlanReads(areas, 222).size(), 2u);
  ExpectSound(s7::PlanReads(areas, 222), areas, 222);
}

TEST(ReadPlan, TheLargestAreasAtTheLeastPdu) {
  const std::vector<s7::S7Area> areas = {Block(1, 65535, 0), Outputs(1, 65535)};
  for (std::size_t pdu : {24u, 240u, 960u}) ExpectSound(s7::PlanReads(areas, pdu), areas, pdu);
  EXPECT_EQ(s7::PlanReads(areas, 24).size(), 65535u / 6 + 2) << "whole items, the rest, the outputs";
}

}  // namespace
