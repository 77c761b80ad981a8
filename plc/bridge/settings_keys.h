#pragma once
// One ini section's keys as the settings reader and the protocols take them:
// a key read is taken; a value found but not used is noted with the default
// in effect; what nobody took is noted when the section is done. The notes
// become the log's lines, so that no key falls back without a word.
#include <cstdint>
#include <string>
#include <vector>

#include "ini_text.h"
#include "plc_protocol.h"

namespace ostrel::bridge {

class SettingsNotes {
 public:
  void Add(std::string line) { lines_.push_back(std::move(line)); }
  const std::vector<std::string>& Lines() const noexcept { return lines_; }

 private:
  std::vector<std::string> lines_;
};

class IniSectionKeys final : public SectionKeys {
 public:
  // section may be null (no such section: every key is missing).
  IniSectionKeys(const IniSection* section, SettingsNotes& notes);

  std::string Take(const char* key) override;
  void Reject(const char* key, const std::string& found, const std::string& defaultUsed) override;
  // True when the section has the key (taken or not).
  bool Has(const char* key) const noexcept;
  // Notes every key nobody took, and the repeated ones.
  void Finish(const std::string& why = "no such key");
  std::string SectionName() const;

  // A number by the suite's integer rule in least..most, else fallback,
  // a found value that was not used being noted.
  std::int32_t Number(const char* key, std::int32_t least, std::int32_t most, std::int32_t fallback);

 private:
  const IniSection* section_;
  SettingsNotes& notes_;
  std::vector<bool> taken_;
};

}  // namespace ostrel::bridge
