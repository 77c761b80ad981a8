#include "model_findings.h"

#include <cstdint>
#include <algorithm>
#include <cstdio>

#include "integer_rule.h"
#include "system_file.h"
#include "user_data.h"

namespace blockhost {
namespace {

namespace sf = ostrel::system_file;

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::size_t kShownCountCharacters = 20;  // of a count line that is not a number
constexpr char kFirstPrintable = ' ';
constexpr char kLastPrintable = '~';

struct ByteOrderMark {
  std::string_view bytes;
  const char* name;
};
const ByteOrderMark kByteOrderMarks[] = {
    {"\xEF\xBB\xBF", "UTF-8"},
    {"\xFF\xFE", "UTF-16"},
    {"\xFE\xFF", "UTF-16"},
};

const char kRewrite[] = "write the model with blockhost save, or save it with CR LF (Windows) line ends";
const char kFixCount[] = "make line 1 the number of address lines that follow";

// The lines as the block's reader splits them: each ends at its first CR LF;
// the bytes behind the last CR LF, if any, are a last line of their own.
std::vector<std::string_view> RawLines(std::string_view bytes) {
  std::vector<std::string_view> lines;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find(kLineEnd);
    if (end == std::string_view::npos) {
      lines.push_back(bytes);
      break;
    }
    lines.push_back(bytes.substr(0, end));
    bytes.remove_prefix(end + kLineEnd.size());
  }
  return lines;
}

// What the block keeps of a line's text: everything before a NUL.
std::size_t TextLength(std::string_view line) {
  const std::size_t nul = line.find('\0');
  return nul == std::string_view::npos ? line.size() : nul;
}

// The text of a count line in quotes, bytes a terminal may not show as \xNN.
std::string Shown(std::string_view text) {
  std::string shown = "\"";
  for (std::size_t i = 0; i < text.size() && i < kShownCountCharacters; ++i) {
    const char c = text[i];
    if (c >= kFirstPrintable && c <= kLastPrintable && c != '"' && c != '\\') {
      shown += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
      shown += escaped;
    }
  }
  if (text.size() > kShownCountCharacters) shown += "...";
  return shown + "\"";
}

std::string Lines(std::int64_t count) { return std::to_string(count) + (count == 1 ? " line" : " lines"); }

// "its default lines 0 and 1": what InitUserDLL gives an instance.
std::string DefaultLines() {
  const ostrel::TUserData defaults;
  std::string text = "its default lines";
  for (std::int32_t i = 0; i < defaults.Count; ++i)
    text += std::string(i == 0 ? " " : (i + 1 == defaults.Count ? " and " : ", ")) + defaults.Addresses[i];
  return text;
}

class Explainer {
 public:
  explicit Explainer(std::string_view bytes) : bytes_(bytes), lines_(RawLines(bytes)) {}

  std::vector<std::string> Findings() {
    if (bytes_.empty()) {
      Say("the file is empty, so the block keeps " + DefaultLines() + "; write a model with blockhost save");
      return std::move(findings_);
    }
    if (ExplainByteOrderMark() || ExplainLfLine(0, 0) || !ExplainCount() || ExplainLfLine(1, LinesRead()))
      return std::move(findings_);
    ExplainLineLengths();
    ExplainLineCount();
    return std::move(findings_);
  }

 private:
  void Say(std::string finding) { findings_.push_back(std::move(finding)); }

  bool ExplainByteOrderMark() {
    for (const ByteOrderMark& mark : kByteOrderMarks) {
      if (bytes_.substr(0, mark.bytes.size()) != mark.bytes) continue;
      Say(std::string("the file starts with a ") + mark.name +
          " byte-order mark, so its count line is not a number and the block keeps " + DefaultLines() +
          "; save it as ANSI text without the mark, or write it with blockhost save");
      return true;
    }
    return false;
  }

  // A LF alone does not end a line for the block: it stays in the text, and
  // the line runs on to the next CR LF. Looks at lines first..last (0 is the count line).
  bool ExplainLfLine(std::int64_t first, std::int64_t last) {
    for (std::int64_t i = first; i <= last && i < static_cast<std::int64_t>(lines_.size()); ++i) {
      if (lines_[static_cast<std::size_t>(i)].find(sf::kLf) == std::string_view::npos) continue;
      const std::string what = i == 0 ? "so its count line is not a number and the block keeps " + DefaultLines()
                                      : "so the block reads it and the lines after it, up to the next CR LF, "
                                        "as one line";
      Say("line " + std::to_string(i + 1) + " ends in LF only, not CR LF, " + what + "; " + kRewrite);
      return true;
    }
    return false;
  }

  // False when the block read no count, and so nothing else of the file.
  bool ExplainCount() {
    const std::string_view countLine = lines_.front().substr(0, TextLength(lines_.front()));
    if (!hx::TryConvertInteger(countLine, count_)) {
      Say("the count line " + Shown(countLine) + " is not a number, so the block keeps " + DefaultLines() + "; " +
          kFixCount);
      return false;
    }
    if (count_ < 0) {
      Say("the count line " + Shown(countLine) + " is negative, so the block reads no lines; " + kFixCount);
      count_ = 0;
    }
    return true;
  }

  std::int64_t Present() const { return static_cast<std::int64_t>(lines_.size()) - 1; }

  // The address lines the block takes from the file (it keeps 50 at most).
  std::int64_t LinesRead() const {
    return std::min<std::int64_t>(std::min<std::int64_t>(count_, Present()), ostrel::kMaxAddressLines);
  }

  void ExplainLineLengths() {
    for (std::int64_t i = 1; i <= LinesRead(); ++i) {
      const std::size_t length = TextLength(lines_[static_cast<std::size_t>(i)]);
      if (length <= sf::kMaxLineLength) continue;
      Say("line " + std::to_string(i + 1) + " holds " + std::to_string(length) + " characters; the block keeps the first " +
          std::to_string(sf::kMaxLineLength) + " and drops " + std::to_string(length - sf::kMaxLineLength) +
          "; shorten the line");
    }
  }

  void ExplainLineCount() {
    const std::int64_t present = Present();
    const std::int64_t read = std::min<std::int64_t>(count_, present);
    if (count_ > present)
      Say("the count line says " + std::to_string(count_) + ", but only " + Lines(present) +
          (present == 1 ? " follows" : " follow") + ", so the block keeps " +
          std::to_string(std::min<std::int64_t>(present, ostrel::kMaxAddressLines)) + "; " + kFixCount);
    if (read > ostrel::kMaxAddressLines)
      Say("the count line says " + std::to_string(count_) + ", but the block keeps at most " +
          std::to_string(ostrel::kMaxAddressLines) + " lines, so it drops lines " +
          std::to_string(ostrel::kMaxAddressLines + 2) + " to " + std::to_string(read + 1) +
          " of the file; keep the model to " + std::to_string(ostrel::kMaxAddressLines) + " address lines");
    if (present > count_)
      Say(Lines(present - count_) + " after the " + std::to_string(count_) +
          " the count line names " + (present - count_ == 1 ? "is" : "are") +
          " not read by the block; " + (present <= ostrel::kMaxAddressLines ? "make the count " + std::to_string(present) + ", or " : std::string()) +
          "remove " + (present - count_ == 1 ? "that line" : "those lines"));
  }

  std::string_view bytes_;
  std::vector<std::string_view> lines_;
  std::int32_t count_ = 0;
  std::vector<std::string> findings_;
};

}  // namespace

std::vector<std::string> ModelFileFindings(std::string_view bytes) { return Explainer(bytes).Findings(); }

}  // namespace blockhost
