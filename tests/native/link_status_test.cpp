// The link-status record as the model's W lines read it: big-endian words,
// the age as of the moment asked (saturating however old the data are),
// counts from where a run began, saturating or wrapping as they must.
#include "link_status.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace mb = ostrel::bridge;

namespace {

std::vector<int> Words(const mb::LinkStatus& status, const mb::StatusBase& base, mb::Ticks now) {
  std::uint8_t record[18];
  std::fill(std::begin(record), std::end(record), 0xEE);
  mb::WriteStatusRecord(record, status, base, now);
  EXPECT_EQ(record[16], 0xEE) << "the record is 16 bytes";
  std::vector<int> words;
  for (int k = 0; k < 8; ++k) words.push_back(record[2 * k] << 8 | record[2 * k + 1]);
  return words;
}

struct RecordCase {
  const char* name;
  mb::LinkStatus status;
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  mb::StatusBase base;
  mb::Ticks now;
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  std::vector<int> words;
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class StatusRecord : public ::testing::TestWithParam<RecordCase> {};

TEST_P(StatusRecord, HoldsTheWordsInOrder) {
  EXPECT_EQ(Words(GetParam().status, GetParam().base, GetParam().now), GetParam().words);
}

constexpr mb::Ticks k2To31 = mb::Ticks{1} << 31;
constexpr mb::Ticks k2To32 = mb::Ticks{1} << 32;
using S = mb::LinkState;
using F = mb::LinkFailure;

const RecordCase kRecordCases[] = {
    {"NoDataYet", {S::NoData, 100, 0, 3, 0, 0, F::Closed, 0x3, 0}, {}, 5000, {0, 0, 0, 3, 0, 2, 3, 0}},
    {"Current", {S::Current, 1000, 12, 0, 0, 0, F::None, 0, 9}, {}, 1007, {1, 7, 12, 0, 0, 0, 0, 9}},
    {"StaleAfterAnException", {S::Stale, 1000, 40000, 2, 1, 4, F::Timeout, 0x8001, 40}, {}, 1300,
     {2, 300, 40000 - 32768, 2, 4, 1, 0x8001, 40}},
    {"AgeFailuresAndCycleTimeSaturate", {S::Stale, 0, 32768, 100000, 0, 0, F::Unresolved, 0, 90000}, {}, 50000,
     {2, 32767, 0, 32767, 0, 5, 0, 32767}},
    {"AgeJustBeyondTwoToThe31", {S::Stale, 5, 1, 1, 0, 0, F::Timeout, 0, 0}, {}, 5 + k2To31 + 1,
     {2, 32767, 1, 1, 0, 1, 0, 0}},
    {"AgeBeyondTwoToThe32", {S::Stale, 5, 1, 1, 0, 0, F::Timeout, 0, 0}, {}, 5 + k2To32 + 3,
     {2, 32767, 1, 1, 0, 1, 0, 0}},
    {"ClockBeyondTwoToThe32", {S::Current, k2To32 + 100, 1, 0, 0, 0, F::None, 0, 0}, {}, k2To32 + 107,
     {1, 7, 1, 0, 0, 0, 0, 0}},
    {"DataNewerThanTheClockReadsAsAgeZero", {S::Current, 2000, 1, 0, 0, 0, F::None, 0, 0}, {}, 1999,
     {1, 0, 1, 0, 0, 0, 0, 0}},
    // A new run while the poller ran on: counts from the run's start, and
    // the last run's failure and exception no longer shown.
    {"ANewRunShowsOnlyItsOwnCounts", {S::Current, 1000, 50, 7, 2, 3, F::Exception, 0, 5}, {40, 7, 2}, 1010,
     {1, 10, 10, 0, 0, 0, 0, 5}},
    {"ANewRunsOwnFailureIsShown", {S::Stale, 1000, 50, 9, 3, 6, F::Timeout, 0, 5}, {40, 7, 2}, 1010,
     {2, 10, 10, 2, 6, 1, 0, 5}},
};

INSTANTIATE_TEST_SUITE_P(LinkStatus, StatusRecord, ::testing::ValuesIn(kRecordCases),
                         [](const ::testing::TestParamInfo<RecordCase>& info) { return info.param.name; });

}  // namespace
