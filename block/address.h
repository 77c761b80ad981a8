#pragma once
// The address line syntax: "12", "W12 // motor", "$1A".
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ostrel {

struct ParsedAddress {
  std::int32_t Offset = 0;  // byte offset into the PLC memory image
  bool IsWord = false;      // a high-byte-first signed word instead of a byte
};

// Never fails: a line that holds no valid number yields offset 0. Works on
// views of the line, so it allocates nothing and leaves the line untouched.
ParsedAddress ParseAddress(std::string_view line) noexcept;

// Where the first "//" of the line starts, or npos.
std::size_t FindCommentMarker(std::string_view line) noexcept;

}  // namespace ostrel
