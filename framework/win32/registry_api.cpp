/*
 * Forwards the registry calls to the ANSI Win32 functions, with fixed values for the arguments
 * that the interface leaves out.
 */
#include "registry_api.h"

namespace hx {

namespace {

class SystemRegistryApi final : public RegistryApi {
 public:
  LONG CreateKeyEx(HKEY parent, const char* subKey, DWORD options, REGSAM access, HKEY* key) override {
    // Receives whether the key was created or opened, which callers are not told.
    DWORD disposition = 0;
    return RegCreateKeyExA(parent, subKey, 0, nullptr, options, access, nullptr, key, &disposition);
  }
  LONG OpenKeyEx(HKEY parent, const char* subKey, REGSAM access, HKEY* key) override {
    return RegOpenKeyExA(parent, subKey, 0, access, key);
  }
  LONG QueryValueEx(HKEY key, const char* name, DWORD* type, BYTE* data, DWORD* size) override {
    return RegQueryValueExA(key, name, nullptr, type, data, size);
  }
  LONG CloseKey(HKEY key) override { return RegCloseKey(key); }
};

}  // namespace

RegistryApi& SystemRegistry() {
  // Built on the first call and shared by later ones.
  static SystemRegistryApi registry;
  return registry;
}

}  // namespace hx
