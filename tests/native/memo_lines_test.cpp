#include "dialog/memo_lines.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "io_description.h"

namespace io = ostrel::io_description;

namespace {

std::vector<std::string> Numbered(int count) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) lines.push_back(std::to_string(i));
  return lines;
}

TEST(MemoText, EachLineEndsWithCrLf) {
  ostrel::TUserData user;
  EXPECT_EQ(ostrel::MemoTextOf(user), "0\r\n1\r\n");
  user.Addresses[2] = "W4 // stale";  // above Count: not shown
  user.Addresses[0] = " 7";
  user.Addresses[1] = "";
  EXPECT_EQ(ostrel::MemoTextOf(user), " 7\r\n\r\n");
  user.Count = 0;
  EXPECT_EQ(ostrel::MemoTextOf(user), "");
}

TEST(MemoText, CountOutsideTheListShowsOnlyTheListsLines) {
  ostrel::TUserData user;
  user.Count = 1000;  // only a damaged system file brings this
  std::string text = ostrel::MemoTextOf(user);
  EXPECT_EQ(text.substr(0, 6), "0\r\n1\r\n");
  EXPECT_EQ(text.size(), 6u + 2 * (ostrel::kMaxAddressLines - 2));
  user.Count = -3;
  EXPECT_EQ(ostrel::MemoTextOf(user), "");
}

struct AcceptCase {
  const char* what;
  std::vector<std::string> memo;
  std::vector<std::string> kept;
};

void PrintTo(const AcceptCase& c, std::ostream* os) { *os << c.what; }

class AcceptMemoLines : public ::testing::TestWithParam<AcceptCase> {
 protected:
  // The description sits between guard bytes so that any write past it shows.
  static constexpr std::size_t kGuard = 64;
  AcceptMemoLines() : bytes(kGuard + io::kSize + kGuard, 0xCC), before(bytes) {}

  void* record() { return bytes.data() + kGuard; }
  std::string NameAt(int k) const {
    const char* slot = reinterpret_cast<const char*>(bytes.data() + kGuard + io::kOutputNamesOffset + io::kNameSlotSize * k);
    return std::string(slot, strnlen(slot, io::kNameSlotSize));
  }
  // First offset (relative to the record) that differs from the canary at or after `from`.
  std::ptrdiff_t FirstChangeFrom(std::ptrdiff_t from) const {
    for (std::size_t i = kGuard + from; i < bytes.size(); ++i)
      if (bytes[i] != before[i]) return static_cast<std::ptrdiff_t>(i - kGuard);
    return -1;
  }

  std::vector<unsigned char> bytes;
  const std::vector<unsigned char> before;
};

TEST_P(AcceptMemoLines, KeepsTheLinesAndDescribesThem) {
  const AcceptCase& c = GetParam();
  ostrel::TUserData user;
  user.Addresses[5] = "older text";
  std::vector<std::string> memo = c.memo;
  ostrel::AcceptMemoLines(std::move(memo), user, record());

  ASSERT_EQ(user.Count, static_cast<int>(c.kept.size()));
  for (std::size_t i = 0; i < c.kept.size(); ++i) EXPECT_EQ(user.Addresses[i], c.kept[i]) << i;
  EXPECT_EQ(bytes[kGuard + io::kOutputCountOffset], c.kept.size());
  for (std::size_t k = 0; k < c.kept.size(); ++k)
    EXPECT_EQ(NameAt(static_cast<int>(k)), ("Address " + c.kept[k]).substr(0, io::kMaxNameLength)) << k;

  // Input count and names, and the name slots past Count, keep their bytes.
  EXPECT_EQ(FirstChangeFrom(-static_cast<std::ptrdiff_t>(kGuard)), io::kOutputCountOffset);
  const std::ptrdiff_t usedEnd = io::kOutputNamesOffset + io::kNameSlotSize * c.kept.size();
  EXPECT_EQ(FirstChangeFrom(io::kOutputCountOffset + 1), c.kept.empty() ? -1 : io::kOutputNamesOffset);
  EXPECT_EQ(FirstChangeFrom(usedEnd), -1);
}

const AcceptCase kAcceptCases[] = {
    {"TrailingEmptyLinesDropped", {"0", "W2", "", ""}, {"0", "W2"}},
    {"EmptyMemo", {}, {}},
    {"OnlyEmptyLines", {"", "", ""}, {}},
    {"EmptyLinesInTheMiddleStay", {"", "5", "", "6", ""}, {"", "5", "", "6"}},
    {"LinesOfBlanksStay", {"1", "  ", " "}, {"1", "  ", " "}},
    {"LeadingBlankKept", {" 7"}, {" 7"}},
    {"SixtyLinesKeepFifty", Numbered(60), Numbered(50)},
    {"LinesPastFiftyDroppedAfterTrimming", [] { auto l = Numbered(50); l.insert(l.end(), {"", "9", ""}); return l; }(), Numbered(50)},
    {"LongLineCutInItsName", {std::string(33, 'L'), std::string(200, 'M')}, {std::string(33, 'L'), std::string(200, 'M')}},
    {"CommentKeptAsTyped", {"W12 // motor"}, {"W12 // motor"}},
};

INSTANTIATE_TEST_SUITE_P(OnOk, AcceptMemoLines, ::testing::ValuesIn(kAcceptCases),
                         [](const ::testing::TestParamInfo<AcceptCase>& info) { return info.param.what; });

TEST(AcceptMemoLinesInstance, LinesAboveTheNewCountKeepTheirOlderText) {
  ostrel::TUserData user;
  std::vector<unsigned char> description(io::kSize, 0);
  ostrel::AcceptMemoLines({"9"}, user, description.data());
  EXPECT_EQ(user.Count, 1);
  EXPECT_EQ(user.Addresses[0], "9");
  EXPECT_EQ(user.Addresses[1], "1");
}

TEST(DropTrailingEmptyLines, StopsAtTheFirstLineWithAnyCharacter) {
  std::vector<std::string> lines{"", "\t", "", ""};
  ostrel::DropTrailingEmptyLines(lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"", "\t"}));
}

}  // namespace
