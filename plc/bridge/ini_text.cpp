#include "ini_text.h"

#include <cctype>

namespace ostrel::bridge {

namespace {

constexpr const char* kByteOrderMark = "\xEF\xBB\xBF";

std::string Trimmed(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

std::string Unquoted(const std::string& value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = text.compare(0, 3, kByteOrderMark) == 0 ? 3 : 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

IniText::IniText(const std::string& text) {
  IniSection* current = nullptr;
  const std::vector<std::string> lines = LinesOf(text);
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const std::string line = Trimmed(lines[n]);
    const int number = static_cast<int>(n + 1);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      const std::size_t close = line.find(']');
      const std::string name = Trimmed(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      current = FindMutable(name);
      if (current != nullptr) {
        current->NamedAgain.push_back(number);
        continue;
      }
      sections_.push_back(IniSection{name, {}, {}, number, {}});
      current = &sections_.back();
      continue;
    }
    const std::size_t equals = line.find('=');
    IniKey key;
    key.Line = number;
    key.Name = Trimmed(line.substr(0, equals));
    key.Value = equals == std::string::npos ? std::string() : Unquoted(Trimmed(line.substr(equals + 1)));
    if (current == nullptr || equals == std::string::npos) {
      if (equals == std::string::npos) key.Name = line;
      stray_.push_back(key);
      continue;
    }
    bool repeated = false;
    for (const IniKey& earlier : current->Keys) repeated = repeated || SameName(earlier.Name, key.Name);
    (repeated ? current->Repeated : current->Keys).push_back(key);
  }
}

const IniSection* IniText::Find(const std::string& name) const noexcept {
  for (const IniSection& section : sections_) {
    if (SameName(section.Name, name)) return &section;
  }
  return nullptr;
}

IniSection* IniText::FindMutable(const std::string& name) noexcept {
  for (IniSection& section : sections_) {
    if (SameName(section.Name, name)) return &section;
  }
  return nullptr;
}

}  // namespace ostrel::bridge
