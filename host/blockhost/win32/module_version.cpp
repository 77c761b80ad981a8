#include "module_version.h"

#include <windows.h>

#include <vector>

namespace blockhost {
namespace {
std::string Dotted(DWORD high, DWORD low) {
  return std::to_string(HIWORD(high)) + "." + std::to_string(LOWORD(high)) + "." + std::to_string(HIWORD(low)) + "." +
         std::to_string(LOWORD(low));
}
}  // namespace

ModuleVersion VersionOfModule(const std::string& path) {
  ModuleVersion version;
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  if (size == 0) return version;
  std::vector<char> info(size);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!GetFileVersionInfoA(path.c_str(), 0, size, info.data()) ||
      !VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length) || fixed == nullptr ||
      length < sizeof *fixed)
    return version;
  version.present = true;
  version.fileVersion = Dotted(fixed->dwFileVersionMS, fixed->dwFileVersionLS);
  version.productVersion = Dotted(fixed->dwProductVersionMS, fixed->dwProductVersionLS);
  return version;
}

}  // namespace blockhost
