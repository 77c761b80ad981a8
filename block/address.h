#pragma once
// The address line syntax: "12", "W12 // motor", "$1A".
#include <cstddef>
#include <cstdint>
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

// A "//" at pos whose span reaches the end of the line.
inline bool ShortCommentAt(std::string_view line, std::size_t pos) noexcept {
  return pos + 1 < line.size() && line[pos] == '/' && line[pos + 1] == '/' && line.size() - pos <= kCommentSpan;
}

// The usual line in one forward pass: an optional word marker, blanks, a
// number, blanks, and the end or a comment that runs to the end. Nothing
// before the number can be a "/", so a "//" met behind it is the line's
// first, and its text is never looked at. Returns false for every other
// line, which then takes the step-by-step way; where it returns true, the
// result is the one that way gives.
HX_ALWAYS_INLINE bool TryParseUsualLine(std::string_view line, ParsedAddress& result) noexcept {
  const std::size_t size = line.size();
  std::size_t pos = 0;
  const bool isWord = size > 0 && (line[0] == 'W' || line[0] == 'w');
  if (isWord) pos = 1;
  while (pos < size && IsBlankOrControl(line[pos])) ++pos;

  std::int32_t offset = 0;
  const std::size_t stop = hx::ReadIntegerAt(line, pos, offset);
  if (stop == hx::kNoNumber) {
    // Nothing but the marker and blanks before a short comment: no number.
    if (!ShortCommentAt(line, pos)) return false;
    result = ParsedAddress{0, isWord};
    return true;
  }
  pos = stop;
  while (pos < size && IsBlankOrControl(line[pos])) ++pos;
  if (pos != size && !ShortCommentAt(line, pos)) return false;
  result = ParsedAddress{offset, isWord};
  return true;
}

}  // namespace address_detail

// Never fails: a line that holds no valid number yields offset 0. Works on
// views of the line, so it allocates nothing and leaves the line untouched.
// Inline: the run parses every line in every step, and nearly every line
// is a usual one.
HX_ALWAYS_INLINE ParsedAddress ParseAddress(std::string_view line) noexcept {
  ParsedAddress usual;
  if (address_detail::TryParseUsualLine(line, usual)) return usual;
  return ParseAddressAnyLine(line);
}

}  // namespace ostrel
