#pragma once
// What the address dialog does with an instance's lines: the memo's text when
// it opens, and the memo's lines taken back on OK.
#include <string>
#include <vector>

#include "user_data.h"

namespace ostrel {

// The lines appended one by one to an empty memo: each one followed by CR LF.
std::string MemoTextOf(const TUserData& user);

// Removes empty lines (no characters at all) from the end; lines of blanks and
// empty lines in between stay.
void DropTrailingEmptyLines(std::vector<std::string>& lines) noexcept;

// OK: the memo's lines, trailing empty ones dropped and at most kMaxAddressLines
// of them, become the instance's lines, and io's OutputCount and output names
// describe them. Input count and names are not written. Moves the strings, so
// it cannot fail half-way.
void AcceptMemoLines(std::vector<std::string>&& lines, TUserData& user, void* io) noexcept;

}  // namespace ostrel
