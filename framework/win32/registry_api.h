#pragma once
// The registry as the settings reader sees it: the four calls it makes, with
// the arguments it chooses. The module always reads through the system's
// registry; a test can put itself between the reader and the registry, for
// instance to change a value between the reader's two queries.
#include <windows.h>

namespace hx {

class RegistryApi {
 public:
  virtual LONG CreateKeyEx(HKEY parent, const char* subKey, DWORD options, REGSAM access, HKEY* key) = 0;
  virtual LONG OpenKeyEx(HKEY parent, const char* subKey, REGSAM access, HKEY* key) = 0;
  virtual LONG QueryValueEx(HKEY key, const char* name, DWORD* type, BYTE* data, DWORD* size) = 0;
  virtual LONG CloseKey(HKEY key) = 0;

 protected:
  ~RegistryApi() = default;
};

// RegCreateKeyExA, RegOpenKeyExA, RegQueryValueExA and RegCloseKey.
RegistryApi& SystemRegistry();

}  // namespace hx
