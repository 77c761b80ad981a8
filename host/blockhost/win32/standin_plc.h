#pragma once
// The PLC library the module loaded through its imports (OSL_S7AG.DLL), and,
// when it is the stand-in, its named calls, through which a run drives the image.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace blockhost {

extern const char kPlcLibraryName[];

enum class PlcLibrary {
  kNotLoaded,  // the module did not load OSL_S7AG.DLL
  kOther,      // an OSL_S7AG.DLL without the stand-in's calls: the real library or another one
  kStandin,
};

PlcLibrary LoadedPlcLibrary();
// The full path of the OSL_S7AG.DLL the module loaded; empty when none.
std::string LoadedPlcLibraryPath();
// "the module did not load OSL_S7AG.DLL" and the like, for messages.
std::string DescribePlcLibrary(PlcLibrary library);

class StandinPlc {
 public:
  // Only when LoadedPlcLibrary() is kStandin.
  static StandinPlc Bind();

  // A zeroed image and cleared switches, as after load.
  void Reset() const;
  void WriteImage(std::uint32_t offset, const unsigned char* bytes, std::size_t count) const;
  std::uint32_t CallCount(std::uint32_t ordinal) const;

 private:
  explicit StandinPlc(HMODULE library) : library_(library) {}
  FARPROC Call(const char* name) const;

  HMODULE library_;
};

}  // namespace blockhost
