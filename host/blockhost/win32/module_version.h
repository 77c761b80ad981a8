#pragma once
// The module's version numbers from its version resource.
#include <string>

namespace blockhost {

struct ModuleVersion {
  bool present = false;  // false: the module has no version resource
  std::string fileVersion;
  std::string productVersion;
};

ModuleVersion VersionOfModule(const std::string& path);

}  // namespace blockhost
