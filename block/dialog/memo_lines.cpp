#include "memo_lines.h"

#include <algorithm>
#include <utility>

#include "io_description.h"

namespace ostrel {

namespace {
constexpr char kLineEnd[] = "\r\n";
}

std::string MemoTextOf(const TUserData& user) {
  std::string text;
  const std::int32_t count = ClampCount(user.Count);
  for (int i = 0; i < count; ++i) {
    text += user.Addresses[i];
    text += kLineEnd;
  }
  return text;
}

void DropTrailingEmptyLines(std::vector<std::string>& lines) noexcept {
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
}

void AcceptMemoLines(std::vector<std::string>&& lines, TUserData& user, void* io) noexcept {
  DropTrailingEmptyLines(lines);
  const int count = static_cast<int>(std::min<std::size_t>(lines.size(), kMaxAddressLines));
  for (int i = 0; i < count; ++i) user.Addresses[i] = std::move(lines[i]);
  user.SetCount(count);
  DescribeInstanceOutputs(io, user);
}

}  // namespace ostrel
