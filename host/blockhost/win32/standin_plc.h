#pragma once
// The stand-in PLC library as the run drives it: the copy of OSL_S7AG.DLL
// that the module loaded through its imports, reached through its named calls.
#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace blockhost {

extern const char kPlcLibraryName[];

class StandinPlc {
 public:
  // Throws Failure(kNoStandinPlc) when the module loaded no OSL_S7AG.DLL or
  // one without the stand-in's calls (the real library).
  static StandinPlc Find();
  // True when the loaded library is the stand-in: for info, which never fails on it.
  static bool IsLoaded(bool& isStandin);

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
