#include "address.h"

#include <cstddef>

#include "integer_rule.h"

namespace ostrel {
namespace {

// A comment removes a fixed span: the "//" and up to 98 characters after it.
// Text behind that span stays part of the line.
constexpr std::size_t kCommentSpan = 100;

// The line with its comment span cut out: the piece before it and the piece
// after it, read as one text without copying.
class SplicedText {
 public:
  explicit SplicedText(std::string_view line) noexcept : head_(line) {
    const std::size_t comment = line.find("//");
    if (comment == std::string_view::npos) return;
    head_ = line.substr(0, comment);
    if (line.size() - comment > kCommentSpan) tail_ = line.substr(comment + kCommentSpan);
  }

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

}  // namespace

ParsedAddress ParseAddress(std::string_view line) noexcept {
  ParsedAddress result;
  SplicedText text(line);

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

}  // namespace ostrel
