#include "section_text.h"

#include "system_file.h"
#include "user_data.h"

namespace blockhost {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

class TextSource : public ostrel::ByteSource {
 public:
  explicit TextSource(std::string_view bytes) : bytes_(bytes) {}
  bool ReadByte(unsigned char& byte) override {
    if (position_ == bytes_.size()) return false;
    byte = static_cast<unsigned char>(bytes_[position_++]);
    return true;
  }

 private:
  std::string_view bytes_;
  std::size_t position_ = 0;
};

}  // namespace

std::string FormatSectionText(const std::vector<std::string>& lines) {
  std::string text = std::to_string(lines.size());
  text += kLineEnd;
  for (const std::string& line : lines) {
    text += line;
    text += kLineEnd;
  }
  return text;
}

bool FitsOnOneSectionLine(std::string_view line) noexcept {
  return line.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::vector<std::string> SectionLines(std::string_view bytes) {
  TextSource source(bytes);
  ostrel::TUserData user;
  user.SetCount(0);
  ostrel::ReadSection(source, user);
  return std::vector<std::string>(user.Addresses.begin(), user.Addresses.begin() + user.Count);
}

}  // namespace blockhost
