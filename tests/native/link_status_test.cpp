// The link-status record as the model's W lines read it: big-endian words,
// the age as of the moment asked, counts saturating or wrapping as they must.
#include "link_status.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace mb = ostrel::bridge;

namespace {

std::vector<int> Words(const mb::LinkStatus& status, mb::Ticks now) {
  std::uint8_t record[18];
  std::fill(std::begin(record), std::end(record), 0xEE);
  mb::WriteStatusRecord(record, status, now);
  EXPECT_EQ(record[16], 0xEE) << "the record is 16 bytes";
  std::vector<int> words;
  for (int k = 0; k < 8; ++k) words.push_back(record[2 * k] << 8 | record[2 * k + 1]);
  return words;
}

struct RecordCase {
  const char* name;
  mb::LinkStatus status;
  mb::Ticks now;
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  std::vector<int> words;
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class StatusRecord : public ::testing::TestWithParam<RecordCase> {};

TEST_P(StatusRecord, HoldsTheWordsInOrder) { EXPECT_EQ(Words(GetParam().status, GetParam().now), GetParam().words); }

const RecordCase kRecordCases[] = {
    {"NoDataYet", {mb::LinkState::NoData, 100, 0, 3, 0, mb::LinkFailure::Closed}, 5000, {0, 0, 0, 3, 0, 2, 0, 0}},
    {"Current", {mb::LinkState::Current, 1000, 12, 0, 0, mb::LinkFailure::None}, 1007, {1, 7, 12, 0, 0, 0, 0, 0}},
    {"StaleAfterAnException", {mb::LinkState::Stale, 1000, 40000, 2, 4, mb::LinkFailure::Timeout}, 1300,
     {2, 300, 40000 - 32768, 2, 4, 1, 0, 0}},
    {"AgeAndFailuresSaturate", {mb::LinkState::Stale, 0, 32768, 100000, 0, mb::LinkFailure::Unresolved}, 50000,
     {2, 32767, 0, 32767, 0, 5, 0, 0}},
    {"AgeAcrossTheTickWrap", {mb::LinkState::Current, 0xFFFFFFF0u, 1, 0, 0, mb::LinkFailure::None}, 0x10,
     {1, 32, 1, 0, 0, 0, 0, 0}},
    {"DataNewerThanTheClockReadsAsAgeZero", {mb::LinkState::Current, 2000, 1, 0, 0, mb::LinkFailure::None}, 1999,
     {1, 0, 1, 0, 0, 0, 0, 0}},
};

INSTANTIATE_TEST_SUITE_P(LinkStatus, StatusRecord, ::testing::ValuesIn(kRecordCases),
                         [](const ::testing::TestParamInfo<RecordCase>& info) { return info.param.name; });

}  // namespace
