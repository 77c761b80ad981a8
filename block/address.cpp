#include "address.h"

#include <cstddef>

#include "integer_rule.h"

namespace ostrel {
namespace {

// A comment removes a fixed span: the "//" and up to 98 characters after it.
// Text behind that span stays part of the line.
constexpr std::size_t kCommentSpan = 100;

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

bool IsBlankOrControl(char c) noexcept { return static_cast<unsigned char>(c) <= 32; }

// A plain scan: lines are short, and it beats find("//") on them.
std::size_t FindComment(std::string_view line) noexcept {
  for (std::size_t i = 0; i + 1 < line.size(); ++i)
    if (line[i] == '/' && line[i + 1] == '/') return i;
  return std::string_view::npos;
}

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

ParsedAddress ParseAddress(std::string_view line) noexcept {
  const std::size_t comment = FindComment(line);
  if (comment == std::string_view::npos) return ParseUncommented(PlainText(line));
  if (line.size() - comment <= kCommentSpan) return ParseUncommented(PlainText(line.substr(0, comment)));
  return ParseUncommented(SplicedText(line.substr(0, comment), line.substr(comment + kCommentSpan)));
}

}  // namespace ostrel
