#pragma once
// An ini file's text as the settings reader walks it: sections and their keys
// in the order the file has them, so that every key can be accounted for.
// The rules are the profile API's, which read this file before: section and
// key names without regard to case, spaces around names and values dropped,
// one pair of quotes around a value dropped, lines beginning with ";" are
// comments, and a ";" after a value is part of the value. A section named
// twice, or a key named twice in a section, counts where it is first named.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::bridge {

struct IniKey {
  std::string Name;
  std::string Value;
  int Line = 0;  // 1-based
};

struct IniSection {
  std::string Name;
  std::vector<IniKey> Keys;
  // Keys named again in this section (the first one counts), for the log.
  std::vector<IniKey> Repeated;
  int Line = 0;  // 1-based, where the section is first named
  // Lines that name the section again: their keys join the first's.
  std::vector<int> NamedAgain;
};

class IniText {
 public:
  IniText() = default;
  // Parses text (CR LF or LF lines, an UTF-8 byte order mark skipped).
  explicit IniText(const std::string& text);

  const std::vector<IniSection>& Sections() const noexcept { return sections_; }
  // The section of this name, or null.
  const IniSection* Find(const std::string& name) const noexcept;
  // Lines that are neither a section, a key nor a comment, and keys before
  // the first section.
  const std::vector<IniKey>& Stray() const noexcept { return stray_; }

 private:
  IniSection* FindMutable(const std::string& name) noexcept;

  std::vector<IniSection> sections_;
  std::vector<IniKey> stray_;
};

// Equal names, as the profile API compares them: without regard to case.
// Every word of the settings (a section, a key, a table, a mode) is compared
// so, whatever protocol reads it.
bool SameName(std::string_view a, std::string_view b) noexcept;

}  // namespace ostrel::bridge
