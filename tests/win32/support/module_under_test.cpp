/*
 * Loads a module from the test program's folder, frees it on destruction, and reads its export
 * table straight from the loaded image. It also makes the canary patterns for host buffers.
 */
#include "module_under_test.h"

namespace ostrel_test {

std::string BesideTestProgram(const char* fileName) {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path, length);
  // Keeps the last separator: "C:\t\a.exe" becomes "C:\t\". Without any separator, npos + 1 wraps
  // to 0 and the folder becomes empty.
  folder.erase(folder.find_last_of("\\/") + 1);
  return folder + fileName;
}

// A failed load leaves a null handle, which the tests check and the destructor skips.
ModuleUnderTest::ModuleUnderTest(const char* fileName)
    : module_(LoadLibraryA(BesideTestProgram(fileName).c_str())) {}

ModuleUnderTest::~ModuleUnderTest() {
  if (module_ != nullptr) FreeLibrary(module_);
}

namespace {
// A module's handle is its base address, and the table's offsets count from there. Returns null
// for a module without exports.
const IMAGE_EXPORT_DIRECTORY* ExportDirectory(HMODULE module) {
  const auto* base = reinterpret_cast<const unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (entry.Size == 0) return nullptr;
  return reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
}
}  // namespace

std::vector<std::string> ModuleUnderTest::ExportedNames() const {
  std::vector<std::string> names;
  const IMAGE_EXPORT_DIRECTORY* exports = ExportDirectory(module_);
  if (exports == nullptr) return names;
  const auto* base = reinterpret_cast<const unsigned char*>(module_);
  const auto* nameRvas = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  for (DWORD i = 0; i < exports->NumberOfNames; ++i)
    names.emplace_back(reinterpret_cast<const char*>(base + nameRvas[i]));
  return names;
}

std::string ModuleUnderTest::ExportTableModuleName() const {
  const IMAGE_EXPORT_DIRECTORY* exports = ExportDirectory(module_);
  if (exports == nullptr) return {};
  return reinterpret_cast<const char*>(reinterpret_cast<const unsigned char*>(module_) + exports->Name);
}

std::vector<unsigned char> CanaryBytes(std::size_t size, unsigned char seed) {
  std::vector<unsigned char> bytes(size);
  // Neighbouring bytes differ, so shifted data shows up as well: 0xA5, 0xA2, 0xAB and so on,
  // repeating after 256 bytes.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(seed ^ (i * 7));
  return bytes;
}

}  // namespace ostrel_test
