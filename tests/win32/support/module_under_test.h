#pragma once
// Loads a built module from the test program's own folder, as a host would.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ostrel_test {

// Full path of fileName in the folder of the running test program.
std::string BesideTestProgram(const char* fileName);

class ModuleUnderTest {
 public:
  explicit ModuleUnderTest(const char* fileName = "OstrelIn.dll");
  ~ModuleUnderTest();
  ModuleUnderTest(const ModuleUnderTest&) = delete;
  ModuleUnderTest& operator=(const ModuleUnderTest&) = delete;

  HMODULE Handle() const { return module_; }
  FARPROC Raw(const char* name) const { return GetProcAddress(module_, name); }
  template <class Function>
  Function Entry(const char* name) const {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(Raw(name)));
  }

  // Names in the export table, in table order, and the name it records for the module.
  std::vector<std::string> ExportedNames() const;
  std::string ExportTableModuleName() const;

 private:
  HMODULE module_;
};

// A host's block record: larger than the two fields the block knows, so that
// writes anywhere else show up against the canary pattern.
constexpr std::size_t kHostRecordSize = 8192;
std::vector<unsigned char> CanaryBytes(std::size_t size, unsigned char seed = 0xA5);

}  // namespace ostrel_test
