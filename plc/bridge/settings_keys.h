#pragma once
// One ini section's keys as the settings reader and the protocols take them:
// a key read is taken; a value found but not used is noted with the default
// in effect; what nobody took is noted when the section is done, with the
// nearest key the section knows. The notes become the log's lines and
// blockhost check's findings, so that no key falls back without a word and
// the two say the same.
#include <cstdint>
#include <functional>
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

// Where a key this section does not know belongs instead, for its note
// ("Mode belongs in [Bridge]"); empty when no section knows it.
using KeyHome = std::function<std::string(const std::string& key)>;

class IniSectionKeys final : public SectionKeys {
 public:
  // section may be null (no such section: every key is missing).
  IniSectionKeys(const IniSection* section, SettingsNotes& notes);

  std::string Take(const char* key) override;
  void Reject(const char* key, const std::string& found, const std::string& defaultUsed) override;
  void SemicolonBelongs(const char* key) override;
  // True when the section has the key (taken or not).
  bool Has(const char* key) const;
  // True when the file has this section.
  bool Exists() const noexcept { return section_ != nullptr; }
  // A key the section lacks, though a user writing the section means to give it.
  void NoteMissing(const char* key, const std::string& inEffect);
  // The section is left out, and a note says why: Finish notes none of its keys.
  void LeaveOut() noexcept { leftOut_ = true; }
  // Notes every key nobody took (with the nearest key asked for, when one is
  // close, else where home says it belongs), the repeated ones, and values
  // used with a ";" in them.
  void Finish(const std::string& why = "no such key", const KeyHome& home = {});
  // Every key asked for so far.
  const std::vector<std::string>& Asked() const noexcept { return asked_; }
  std::string SectionName() const;

  // A number by the suite's integer rule in least..most, else fallback,
  // a found value that was not used being noted.
  std::int32_t Number(const char* key, std::int32_t least, std::int32_t most, std::int32_t fallback);

 private:
  void NoteUnused(const IniKey& key, const std::string& why);
  void Ask(const char* key) const;

  const IniSection* section_;
  SettingsNotes& notes_;
  std::vector<bool> taken_;
  std::vector<bool> rejected_;
  std::vector<bool> semicolonBelongs_;
  // Every key asked for (taken or looked for): the keys this section knows.
  mutable std::vector<std::string> asked_;
  bool leftOut_ = false;
};

// Why text, the value of key, names no number in least..most ("no Count=",
// "Count=100000: at most 65535", "First=x: not a number"); empty, with value
// set, when it does.
std::string NumberProblem(const char* key, const std::string& text, std::int32_t least, std::int32_t most,
                          std::int32_t& value);

// The name of known nearest to name (without regard to case): a letter or
// two apart, or one the beginning of the other; empty when none is close.
std::string NearestName(const std::string& name, const std::vector<std::string>& known);

// What a ";" in a value means, for the notes (empty when there is none).
std::string SemicolonHint(const std::string& value);

}  // namespace ostrel::bridge
