#include "pe_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

constexpr std::size_t kPeOffset = 0x40;
constexpr std::uint32_t kSectionRva = 0x1000;
constexpr std::size_t kSectionFileOffset = 0x200;
constexpr std::size_t kFileSize = 0x400;

void Put16(std::string& bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8 & 0xFF);
}
void Put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  Put16(bytes, at, value & 0xFFFF);
  Put16(bytes, at + 2, value >> 16);
}

// A module as a linker lays it out: one section holding the import table and the libraries' names.
std::string Module(std::uint16_t machine, bool pe32Plus, bool dll, const std::vector<std::string>& imports) {
  std::string bytes(kFileSize, '\0');
  bytes[0] = 'M', bytes[1] = 'Z';
  Put32(bytes, 0x3C, kPeOffset);
  bytes.replace(kPeOffset, 4, std::string("PE\0\0", 4));
  const std::size_t header = kPeOffset + 4, optional = header + 20;
  const std::uint32_t optionalSize = pe32Plus ? 240 : 224;
  Put16(bytes, header, machine);
  Put16(bytes, header + 2, 1);
  Put16(bytes, header + 16, optionalSize);
  Put16(bytes, header + 18, dll ? 0x2102 : 0x0102);
  Put16(bytes, optional, pe32Plus ? 0x020B : 0x010B);
  const std::size_t directories = optional + (pe32Plus ? 112 : 96);
  Put32(bytes, directories - 4, 16);
  Put32(bytes, directories + 8, kSectionRva);
  const std::size_t section = optional + optionalSize;
  bytes.replace(section, 6, ".idata");
  Put32(bytes, section + 8, 0x200);
  Put32(bytes, section + 12, kSectionRva);
  Put32(bytes, section + 16, 0x200);
  Put32(bytes, section + 20, kSectionFileOffset);
  for (std::size_t i = 0; i < imports.size(); ++i) {
    const std::uint32_t nameAt = static_cast<std::uint32_t>(0x100 + 0x20 * i);
    Put32(bytes, kSectionFileOffset + 20 * i + 12, kSectionRva + nameAt);
    bytes.replace(kSectionFileOffset + nameAt, imports[i].size(), imports[i]);
  }
  return bytes;
}

TEST(PeFacts, ReadTheMachineTheKindAndTheImports) {
  const blockhost::PeFacts facts = blockhost::ReadPeFacts(Module(0x014C, false, true, {"OSL_S7AG.DLL", "KERNEL32.dll"}));
  EXPECT_TRUE(facts.isPe);
  EXPECT_EQ(facts.machine, blockhost::kMachineI386);
  EXPECT_FALSE(facts.isPe32Plus);
  EXPECT_TRUE(facts.isDll);
  EXPECT_EQ(facts.imports, (std::vector<std::string>{"OSL_S7AG.DLL", "KERNEL32.dll"}));
}

TEST(PeFacts, TellA64BitModuleAndAProgram) {
  const blockhost::PeFacts wide = blockhost::ReadPeFacts(Module(0x8664, true, true, {"KERNEL32.dll"}));
  EXPECT_TRUE(wide.isPe32Plus);
  EXPECT_EQ(blockhost::MachineName(wide.machine), "x64");
  EXPECT_EQ(wide.imports, std::vector<std::string>{"KERNEL32.dll"});
  EXPECT_FALSE(blockhost::ReadPeFacts(Module(0x014C, false, false, {})).isDll);
  EXPECT_EQ(blockhost::MachineName(0x1234), "machine 0x1234");
}

// Whatever the bytes, the reader stays inside them.
TEST(PeFacts, NoPeInTextOrCutFiles) {
  EXPECT_FALSE(blockhost::ReadPeFacts("6\r\n0\r\n1 // valve\r\n").isPe);
  EXPECT_FALSE(blockhost::ReadPeFacts("MZ").isPe);
  const std::string whole = Module(0x014C, false, true, {"OSL_S7AG.DLL"});
  for (std::size_t size = 0; size < whole.size(); size += 7) {
    const blockhost::PeFacts cut = blockhost::ReadPeFacts(std::string_view(whole).substr(0, size));
    EXPECT_LE(cut.imports.size(), 1u);
  }
}

TEST(LooksLikeText, ModelsAndInisAreTextModulesAreNot) {
  EXPECT_TRUE(blockhost::LooksLikeText("6\r\n0\r\n1 // valve\r\n"));
  EXPECT_TRUE(blockhost::LooksLikeText("[Modbus]\nHost=127.0.0.1\n"));
  EXPECT_FALSE(blockhost::LooksLikeText(Module(0x014C, false, true, {})));
  EXPECT_FALSE(blockhost::LooksLikeText(""));
}

}  // namespace
