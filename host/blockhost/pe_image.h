#pragma once
// What a file's first bytes say about it as a Windows module: whether it is
// a PE image at all, for which machine, whether a DLL, and which libraries
// its import table names. blockhost reads this when LoadLibrary refuses a
// module, to tell the user why.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace blockhost {

constexpr std::uint16_t kMachineI386 = 0x014C;

struct PeFacts {
  bool isPe = false;          // "MZ", and "PE\0\0" where the DOS header points
  std::uint16_t machine = 0;  // IMAGE_FILE_HEADER.Machine
  bool isPe32Plus = false;    // a 64-bit optional header
  bool isDll = false;         // IMAGE_FILE_DLL
  // The libraries of the import table in its order; empty when it has none or it lies outside the file.
  std::vector<std::string> imports;
};

PeFacts ReadPeFacts(std::string_view bytes);

// "x86", "x64", "ARM64" ...; "machine 0x1234" for others.
std::string MachineName(std::uint16_t machine);

// The file starts with text (letters, digits, blanks and line ends), as a model or an ini does.
bool LooksLikeText(std::string_view bytes);

}  // namespace blockhost
