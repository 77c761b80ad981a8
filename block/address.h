#pragma once
// The address line syntax: "12", "W12 // motor", "$1A".
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "integer_rule.h"

namespace ostrel {

struct ParsedAddress {
  std::int32_t Offset = 0;  // byte offset into the PLC memory image
  bool IsWord = false;      // a high-byte-first signed word instead of a byte
};

// Where the first "//" of the line starts, or npos.
std::size_t FindCommentMarker(std::string_view line) noexcept;

// Any line, by the rules step by step: the comment's span cut out, the word
// marker, the trimming, the integer rule.
ParsedAddress ParseAddressAnyLine(std::string_view line) noexcept;

namespace address_detail {

// A comment removes a fixed span: the "//" and up to 98 characters after it.
// Text behind that span stays part of the line.
constexpr std::size_t kCommentSpan = 100;

inline bool IsBlankOrControl(char c) noexcept { return static_cast<unsigned char>(c) <= 32; }

// A "//" at pos whose span reaches the end of the line. The text ends in a
// NUL, so where pos[0] is a "/", pos[1] is still inside it.
inline bool ShortCommentAt(const char* pos, const char* end) noexcept {
  return pos[0] == '/' && pos[1] == '/' && static_cast<std::size_t>(end - pos) <= kCommentSpan;
}

// The usual line in one forward pass: an optional word marker, spaces, a
// short number, spaces, and the end or a comment that runs to the end.
// Nothing before the number can be a "/", so a "//" met behind it is the
// line's first, and its text is never looked at. The text must end in a NUL
// at text[size]: it stops every loop, so no loop checks a bound. Returns
// false for every other line (control characters, long numbers, text
// behind a comment's span...), which then takes the step-by-step way; where
// it returns true, the result is the one that way gives.
HX_ALWAYS_INLINE bool TryParseUsualLine(const char* text, std::size_t size, ParsedAddress& result) noexcept {
  const char* const end = text + size;
  // 'W' and 'w' are the only characters that become 'w' with bit 5 set.
  const bool isWord = (static_cast<unsigned char>(text[0]) | 0x20) == 'w';
  const char* pos = text + (isWord ? 1 : 0);
  while (*pos == ' ') ++pos;

  std::int32_t offset = 0;
  const char* stop = hx::ReadShortIntegerInTerminated(pos, offset);
  if (stop == nullptr) {
    // Nothing but the marker and spaces before a short comment: no number.
    if (!ShortCommentAt(pos, end)) return false;
    result = ParsedAddress{0, isWord};
    return true;
  }
  while (*stop == ' ') ++stop;
  // A NUL is the end, or one inside the line that the rules find stray.
  if (*stop == '\0' ? stop != end : !ShortCommentAt(stop, end)) return false;
  result = ParsedAddress{offset, isWord};
  return true;
}

}  // namespace address_detail

// Never fails: a line that holds no valid number yields offset 0. Works on
// the line in place, so it allocates nothing and leaves the line untouched.
// Inline: the run parses every stored line in every step, and nearly every
// line is a usual one; a std::string always ends in a NUL.
HX_ALWAYS_INLINE ParsedAddress ParseAddress(const std::string& line) noexcept {
  ParsedAddress usual;
  if (address_detail::TryParseUsualLine(line.c_str(), line.size(), usual)) return usual;
  return ParseAddressAnyLine(line);
}

// A line seen through a view, which need not end in a NUL: the same result,
// by the rules step by step.
inline ParsedAddress ParseAddress(std::string_view line) noexcept { return ParseAddressAnyLine(line); }

}  // namespace ostrel
