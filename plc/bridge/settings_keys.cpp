#include "settings_keys.h"

#include "integer_rule.h"

namespace ostrel::bridge {

IniSectionKeys::IniSectionKeys(const IniSection* section, SettingsNotes& notes)
    : section_(section), notes_(notes), taken_(section != nullptr ? section->Keys.size() : 0, false) {}

std::string IniSectionKeys::SectionName() const { return section_ != nullptr ? "[" + section_->Name + "]" : "[]"; }

std::string IniSectionKeys::Take(const char* key) {
  if (section_ == nullptr) return {};
  for (std::size_t k = 0; k < section_->Keys.size(); ++k) {
    if (!SameName(section_->Keys[k].Name, key)) continue;
    taken_[k] = true;
    return section_->Keys[k].Value;
  }
  return {};
}

bool IniSectionKeys::Has(const char* key) const noexcept {
  if (section_ == nullptr) return false;
  for (const IniKey& k : section_->Keys) {
    if (SameName(k.Name, key)) return true;
  }
  return false;
}

void IniSectionKeys::Reject(const char* key, const std::string& found, const std::string& defaultUsed) {
  notes_.Add(SectionName() + " " + key + "=" + found + " not used: " + defaultUsed + " in effect");
}

std::int32_t IniSectionKeys::Number(const char* key, std::int32_t least, std::int32_t most, std::int32_t fallback) {
  const std::string text = Take(key);
  if (text.empty()) return fallback;
  std::int32_t value = 0;
  if (hx::TryConvertInteger(text, value) && value >= least && value <= most) return value;
  Reject(key, text, std::to_string(fallback) + " (takes " + std::to_string(least) + ".." + std::to_string(most) + ")");
  return fallback;
}

void IniSectionKeys::Finish(const std::string& why) {
  if (section_ == nullptr) return;
  for (std::size_t k = 0; k < section_->Keys.size(); ++k) {
    if (taken_[k]) continue;
    const IniKey& key = section_->Keys[k];
    notes_.Add(SectionName() + " " + key.Name + "=" + key.Value + " (line " + std::to_string(key.Line) +
               ") not taken: " + why);
  }
  for (const IniKey& key : section_->Repeated)
    notes_.Add(SectionName() + " " + key.Name + "=" + key.Value + " (line " + std::to_string(key.Line) +
               ") not taken: the key is named earlier in the section");
}

}  // namespace ostrel::bridge
