#include "address.h"

#include <cstddef>

#include "integer_rule.h"

namespace ostrel {
namespace {

using address_detail::IsBlankOrControl;
using address_detail::kCommentSpan;

// What is left of a line once its comment span is cut out, read without
// copying. Nearly every line is one piece (no comment, or a comment that
// runs to the end), and the run parses every line in every step, so that
// case has its own type, free of the two-piece bookkeeping.
class PlainText {
 public:
  explicit PlainText(std::string_view text) noexcept : text_(text) {}
  std::size_t size() const noexcept { return text_.size(); }
  char operator[](std::size_t i) const noexcept { return text_[i]; }
  void DropFront() noexcept { text_.remove_prefix(1); }
  void DropBack() noexcept { text_.remove_suffix(1); }

 private:
  std::string_view text_;
};

// The piece before a long comment's span and the piece after it, as one text.
class SplicedText {
 public:
  SplicedText(std::string_view head, std::string_view tail) noexcept : head_(head), tail_(tail) {}

  std::size_t size() const noexcept { return head_.size() + tail_.size(); }
  char operator[](std::size_t i) const noexcept {
    return i < head_.size() ? head_[i] : tail_[i - head_.size()];
  }

  void DropFront() noexcept {
    if (!head_.empty()) head_.remove_prefix(1);
    else tail_.remove_prefix(1);
  }
  void DropBack() noexcept {
    if (!tail_.empty()) tail_.remove_suffix(1);
    else head_.remove_suffix(1);
  }

 private:
  std::string_view head_;
  std::string_view tail_;
};

template <class Text>
ParsedAddress ParseUncommented(Text text) noexcept {
  ParsedAddress result;
  // Only the very first character marks a word; a blank before it hides it.
  if (text.size() > 0 && (text[0] == 'W' || text[0] == 'w')) {
    result.IsWord = true;
    text.DropFront();
  }

  while (text.size() > 0 && IsBlankOrControl(text[0])) text.DropFront();
  while (text.size() > 0 && IsBlankOrControl(text[text.size() - 1])) text.DropBack();

  std::int32_t offset = 0;
  if (hx::TryConvertInteger(text, offset)) result.Offset = offset;
  return result;
}

}  // namespace

// Every "//" covers exactly one odd position, so only the odd positions are
// looked at; a slash there is then paired with its left or right neighbour.
// The left one first: a "///" has its first marker there.
std::size_t FindCommentMarker(std::string_view line) noexcept {
  const std::size_t size = line.size();
  for (std::size_t i = 1; i < size; i += 2) {
    if (line[i] != '/') continue;
    if (line[i - 1] == '/') return i - 1;
    if (i + 1 < size && line[i + 1] == '/') return i;
  }
  return std::string_view::npos;
}

ParsedAddress ParseAddressAnyLine(std::string_view line) noexcept {
  const std::size_t comment = FindCommentMarker(line);
  if (comment == std::string_view::npos) return ParseUncommented(PlainText(line));
  if (line.size() - comment <= kCommentSpan) return ParseUncommented(PlainText(line.substr(0, comment)));
  return ParseUncommented(SplicedText(line.substr(0, comment), line.substr(comment + kCommentSpan)));
}

}  // namespace ostrel
