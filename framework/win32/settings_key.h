#pragma once
// The suite's settings key, read value by value as text in the manner of the
// platform's registry settings reader: every read opens its section afresh
// and closes it again, so that each value is read as it stands at that moment.
#include <windows.h>

#include <string>

#include "registry_api.h"

namespace hx {

// The two ways a value can fail to be read as text; the value's name takes
// the place of %s.
inline constexpr char kInvalidTypeMessage[] = "Ung\xFCltiger Datentyp f\xFCr '%s'";
inline constexpr char kFetchFailedMessage[] = "Fehler beim Holen der Daten f\xFCr '%s'";

// The message with the value's name in place of %s.
std::string MessageFor(const char* message, const char* valueName);

struct RegistryText {
  enum class Status {
    Missing,      // no section or no such value
    Text,         // text holds the value's text
    InvalidType,  // data of another type than REG_SZ or REG_EXPAND_SZ
    FetchFailed,  // it vanished or grew between asking for it and fetching it
  };
  Status status = Status::Missing;
  std::string text;
};

class SettingsKey {
 public:
  // Opens root\path with full access, creating it as a non-volatile key when
  // it is missing. When that fails, the sections are looked for under root.
  SettingsKey(RegistryApi& registry, HKEY root, const char* path);
  ~SettingsKey();
  SettingsKey(const SettingsKey&) = delete;
  SettingsKey& operator=(const SettingsKey&) = delete;

  // A REG_SZ or REG_EXPAND_SZ value's text up to its first NUL, unexpanded.
  // Empty data reads as empty text whatever its type.
  RegistryText ReadText(const char* section, const char* valueName);

 private:
  RegistryText ReadOpenValue(HKEY section, const char* valueName);
  HKEY BaseKey() const { return key_ != nullptr ? key_ : root_; }

  RegistryApi& registry_;
  HKEY root_;
  HKEY key_ = nullptr;
};

}  // namespace hx
