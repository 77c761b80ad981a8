/*
 * Reads registry values as text. The constructor opens or creates the base key, ReadText opens a
 * section below it for a single read, and ReadOpenValue asks for the size before it fetches the
 * data.
 */
#include "settings_key.h"

#include <cstring>
#include <utility>

namespace hx {

std::string MessageFor(const char* message, const char* valueName) {
  std::string text(message);
  // Only the first %s is replaced; a message without one comes back unchanged.
  const std::size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, valueName);
  return text;
}

SettingsKey::SettingsKey(RegistryApi& registry, HKEY root, const char* path) : registry_(registry), root_(root) {
  if (registry_.CreateKeyEx(root_, path, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, &key_) != ERROR_SUCCESS)
    key_ = nullptr;
}

SettingsKey::~SettingsKey() {
  if (key_ != nullptr) registry_.CloseKey(key_);
}

RegistryText SettingsKey::ReadText(const char* section, const char* valueName) {
  HKEY sectionKey = nullptr;
  if (registry_.OpenKeyEx(BaseKey(), section, KEY_ALL_ACCESS, &sectionKey) != ERROR_SUCCESS) return {};
  RegistryText result = ReadOpenValue(sectionKey, valueName);
  registry_.CloseKey(sectionKey);
  return result;
}

RegistryText SettingsKey::ReadOpenValue(HKEY section, const char* valueName) {
  DWORD type = REG_NONE;
  DWORD size = 0;
  if (registry_.QueryValueEx(section, valueName, &type, nullptr, &size) != ERROR_SUCCESS) return {};
  if (size == 0) return {RegistryText::Status::Text, {}};

  std::string data(size, '\0');
  DWORD fetched = size;
  type = REG_NONE;
  // A value that grew since the size query no longer fits, so this call fails and the result is
  // FetchFailed, not Missing.
  if (registry_.QueryValueEx(section, valueName, &type, reinterpret_cast<BYTE*>(&data[0]), &fetched) !=
      ERROR_SUCCESS)
    return {RegistryText::Status::FetchFailed, {}};
  if (type != REG_SZ && type != REG_EXPAND_SZ) return {RegistryText::Status::InvalidType, {}};
  // The value may have shrunk in between: only the fetched bytes count.
  const std::size_t length = strnlen(data.data(), fetched < size ? fetched : size);
  data.resize(length);
  return {RegistryText::Status::Text, std::move(data)};
}

}  // namespace hx
