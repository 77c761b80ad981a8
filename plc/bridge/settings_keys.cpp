#include "settings_keys.h"

#include <algorithm>
#include <cctype>

#include "integer_rule.h"

namespace ostrel::bridge {

namespace {

// Names this many edits apart (a letter added, dropped, changed, or two
// swapped) are taken for a slip of the keyboard.
constexpr std::size_t kMostEdits = 2;
// A shorter name is taken for the beginning of a known one from this many letters.
constexpr std::size_t kLeastPrefix = 2;

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Edits from a to b, two swapped neighbours counting as one.
std::size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1, 0));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t change = Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      if (i > 1 && j > 1 && Lower(a[i - 1]) == Lower(b[j - 2]) && Lower(a[i - 2]) == Lower(b[j - 1]))
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

bool StartsWith(const std::string& text, const std::string& start) {
  return start.size() >= kLeastPrefix && start.size() < text.size() && SameName(text.substr(0, start.size()), start);
}

}  // namespace

std::string NumberProblem(const char* key, const std::string& text, std::int32_t least, std::int32_t most,
                          std::int32_t& value) {
  const std::string named = std::string(key) + "=" + text;
  if (text.empty()) return "no " + std::string(key) + "= (takes " + std::to_string(least) + ".." + std::to_string(most) + ")";
  std::int32_t read = 0;
  if (!hx::TryConvertInteger(text, read))
    return named + ": not a number (takes " + std::to_string(least) + ".." + std::to_string(most) + ")" +
           SemicolonHint(text);
  if (read < least) return named + ": at least " + std::to_string(least);
  if (read > most) return named + ": at most " + std::to_string(most);
  value = read;
  return {};
}

std::string NearestName(const std::string& name, const std::vector<std::string>& known) {
  // A slip of a letter or two first; a name the beginning of a known one only after those.
  constexpr std::size_t kPrefixRank = kMostEdits + 1;
  std::string nearest;
  std::size_t nearestRank = kPrefixRank + 1;
  for (const std::string& candidate : known) {
    if (SameName(candidate, name)) continue;
    std::size_t rank = EditDistance(name, candidate);
    // A change as long as the name itself is no slip: "Id" is not "Ip".
    if (rank > kMostEdits || rank >= std::min(name.size(), candidate.size()))
      rank = StartsWith(candidate, name) || StartsWith(name, candidate) ? kPrefixRank : kPrefixRank + 1;
    if (rank < nearestRank) {
      nearest = candidate;
      nearestRank = rank;
    }
  }
  return nearest;
}

std::string SemicolonHint(const std::string& value) {
  if (value.find(';') == std::string::npos) return {};
  return "; a \";\" after a value is part of the value: a comment goes on a line of its own";
}

IniSectionKeys::IniSectionKeys(const IniSection* section, SettingsNotes& notes)
    : section_(section),
      notes_(notes),
      taken_(section != nullptr ? section->Keys.size() : 0, false),
      rejected_(taken_.size(), false),
      semicolonBelongs_(taken_.size(), false) {}

std::string IniSectionKeys::SectionName() const { return section_ != nullptr ? "[" + section_->Name + "]" : "[]"; }

void IniSectionKeys::Ask(const char* key) const {
  if (std::none_of(asked_.begin(), asked_.end(), [&](const std::string& k) { return SameName(k, key); }))
    asked_.push_back(key);
}

std::string IniSectionKeys::Take(const char* key) {
  Ask(key);
  if (section_ == nullptr) return {};
  for (std::size_t k = 0; k < section_->Keys.size(); ++k) {
    if (!SameName(section_->Keys[k].Name, key)) continue;
    taken_[k] = true;
    return section_->Keys[k].Value;
  }
  return {};
}

bool IniSectionKeys::Has(const char* key) const {
  Ask(key);
  if (section_ == nullptr) return false;
  for (const IniKey& k : section_->Keys) {
    if (SameName(k.Name, key)) return true;
  }
  return false;
}

void IniSectionKeys::Reject(const char* key, const std::string& found, const std::string& defaultUsed) {
  std::string line;
  for (std::size_t k = 0; section_ != nullptr && k < section_->Keys.size(); ++k) {
    if (!SameName(section_->Keys[k].Name, key)) continue;
    rejected_[k] = true;
    line = " (line " + std::to_string(section_->Keys[k].Line) + ")";
    break;
  }
  notes_.Add(SectionName() + " " + key + "=" + found + line + " not used: " + defaultUsed + " in effect" +
             SemicolonHint(found));
}

void IniSectionKeys::SemicolonBelongs(const char* key) {
  for (std::size_t k = 0; section_ != nullptr && k < section_->Keys.size(); ++k)
    if (SameName(section_->Keys[k].Name, key)) semicolonBelongs_[k] = true;
}

void IniSectionKeys::NoteMissing(const char* key, const std::string& inEffect) {
  notes_.Add(SectionName() + " has no " + key + "=: " + inEffect + " in effect");
}

std::int32_t IniSectionKeys::Number(const char* key, std::int32_t least, std::int32_t most, std::int32_t fallback) {
  const std::string text = Take(key);
  if (text.empty()) return fallback;
  std::int32_t value = 0;
  if (hx::TryConvertInteger(text, value) && value >= least && value <= most) return value;
  Reject(key, text, std::to_string(fallback) + " (takes " + std::to_string(least) + ".." + std::to_string(most) + ")");
  return fallback;
}

void IniSectionKeys::NoteUnused(const IniKey& key, const std::string& why) {
  notes_.Add(SectionName() + " " + key.Name + "=" + key.Value + " (line " + std::to_string(key.Line) +
             ") not taken: " + why);
}

void IniSectionKeys::Finish(const std::string& why, const KeyHome& home) {
  if (section_ == nullptr || leftOut_) return;
  for (std::size_t k = 0; k < section_->Keys.size(); ++k) {
    const IniKey& key = section_->Keys[k];
    if (taken_[k]) {
      if (!rejected_[k] && !semicolonBelongs_[k] && !SemicolonHint(key.Value).empty())
        notes_.Add(SectionName() + " " + key.Name + "=" + key.Value + " (line " + std::to_string(key.Line) +
                   ") is used as it stands" + SemicolonHint(key.Value));
      continue;
    }
    const bool unknown = why == "no such key";
    const std::string nearest = unknown ? NearestName(key.Name, asked_) : std::string();
    const std::string elsewhere = unknown && nearest.empty() && home ? home(key.Name) : std::string();
    NoteUnused(key, why + (nearest.empty() ? "" : "; did you mean " + nearest + "?") +
                        (elsewhere.empty() ? "" : "; " + key.Name + " " + elsewhere));
  }
  for (const IniKey& key : section_->Repeated) {
    // A key of a section named again is noted with that section's name.
    if (!section_->NamedAgain.empty() && key.Line > section_->NamedAgain.front()) continue;
    std::string used;
    for (const IniKey& first : section_->Keys) {
      if (SameName(first.Name, key.Name)) used = " (line " + std::to_string(first.Line) + ", " + first.Name + "=" + first.Value + ", is used)";
    }
    NoteUnused(key, "the key is named earlier in the section" + used);
  }
}

}  // namespace ostrel::bridge
