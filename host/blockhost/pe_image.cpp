#include "pe_image.h"

#include <cstdio>

namespace blockhost {
namespace {

constexpr std::size_t kDosHeaderSize = 0x40;
constexpr std::size_t kPeOffsetField = 0x3C;
constexpr std::string_view kPeSignature("PE\0\0", 4);
constexpr std::size_t kFileHeaderSize = 20;
constexpr std::size_t kMachineField = 0;
constexpr std::size_t kSectionCountField = 2;
constexpr std::size_t kOptionalHeaderSizeField = 16;
constexpr std::size_t kCharacteristicsField = 18;
constexpr std::uint16_t kImageFileDll = 0x2000;
constexpr std::uint16_t kPe32PlusMagic = 0x020B;
// Where the number of data directories and the directories themselves sit in each optional header.
constexpr std::size_t kPe32DirectoryCountField = 92;
constexpr std::size_t kPe32PlusDirectoryCountField = 108;
constexpr std::size_t kDirectoryEntrySize = 8;
constexpr std::uint32_t kImportDirectory = 1;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kSectionVirtualSizeField = 8;
constexpr std::size_t kSectionAddressField = 12;
constexpr std::size_t kSectionRawSizeField = 16;
constexpr std::size_t kSectionRawOffsetField = 20;
constexpr std::size_t kImportDescriptorSize = 20;
constexpr std::size_t kImportNameField = 12;
constexpr std::size_t kMaxImports = 256;      // a damaged table ends here
constexpr std::size_t kMaxLibraryName = 260;  // MAX_PATH
constexpr std::size_t kTextSample = 64;

struct Machine {
  std::uint16_t code;
  const char* name;
};
const Machine kMachines[] = {
    {kMachineI386, "x86"}, {0x8664, "x64"}, {0x0200, "Itanium"}, {0xAA64, "ARM64"}, {0x01C0, "ARM"}, {0x01C4, "ARM Thumb-2"},
};

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  bool Has(std::size_t offset, std::size_t size) const {
    return offset <= bytes_.size() && size <= bytes_.size() - offset;
  }
  std::uint32_t U16(std::size_t offset) const {
    if (!Has(offset, 2)) return 0;
    return Byte(offset) | Byte(offset + 1) << 8;
  }
  std::uint32_t U32(std::size_t offset) const {
    if (!Has(offset, 4)) return 0;
    return U16(offset) | U16(offset + 2) << 16;
  }
  std::string_view At(std::size_t offset, std::size_t size) const {
    return Has(offset, size) ? bytes_.substr(offset, size) : std::string_view();
  }
  // A NUL-terminated name; empty when it runs past the file or kMaxLibraryName.
  std::string Name(std::size_t offset) const {
    std::string name;
    for (std::size_t i = offset; Has(i, 1) && name.size() < kMaxLibraryName; ++i) {
      if (bytes_[i] == '\0') return name;
      name += bytes_[i];
    }
    return {};
  }

 private:
  std::uint32_t Byte(std::size_t offset) const { return static_cast<unsigned char>(bytes_[offset]); }
  std::string_view bytes_;
};

class PeReader {
 public:
  explicit PeReader(std::string_view bytes) : file_(bytes) {}

  PeFacts Read() {
    PeFacts facts;
    if (file_.At(0, 2) != "MZ" || !file_.Has(0, kDosHeaderSize)) return facts;
    const std::size_t pe = file_.U32(kPeOffsetField);
    if (file_.At(pe, kPeSignature.size()) != kPeSignature || !file_.Has(pe, kPeSignature.size() + kFileHeaderSize))
      return facts;
    const std::size_t header = pe + kPeSignature.size();
    facts.isPe = true;
    facts.machine = static_cast<std::uint16_t>(file_.U16(header + kMachineField));
    facts.isDll = (file_.U16(header + kCharacteristicsField) & kImageFileDll) != 0;
    optional_ = header + kFileHeaderSize;
    facts.isPe32Plus = file_.U16(optional_) == kPe32PlusMagic;
    sections_ = optional_ + file_.U16(header + kOptionalHeaderSizeField);
    sectionCount_ = file_.U16(header + kSectionCountField);
    facts.imports = Imports(facts.isPe32Plus);
    return facts;
  }

 private:
  // The file offset of a relative virtual address, through the section that holds it.
  bool OffsetOf(std::uint32_t rva, std::size_t& offset) const {
    for (std::size_t s = 0; s < sectionCount_; ++s) {
      const std::size_t section = sections_ + s * kSectionHeaderSize;
      if (!file_.Has(section, kSectionHeaderSize)) return false;
      const std::uint32_t start = file_.U32(section + kSectionAddressField);
      const std::uint32_t virtualSize = file_.U32(section + kSectionVirtualSizeField);
      const std::uint32_t rawSize = file_.U32(section + kSectionRawSizeField);
      const std::uint32_t size = virtualSize > rawSize ? virtualSize : rawSize;
      if (rva < start || rva - start >= size) continue;
      offset = static_cast<std::size_t>(file_.U32(section + kSectionRawOffsetField)) + (rva - start);
      return true;
    }
    return false;
  }

  std::vector<std::string> Imports(bool pe32Plus) const {
    std::vector<std::string> imports;
    const std::size_t countField = optional_ + (pe32Plus ? kPe32PlusDirectoryCountField : kPe32DirectoryCountField);
    if (file_.U32(countField) <= kImportDirectory) return imports;
    const std::uint32_t tableRva = file_.U32(countField + 4 + kImportDirectory * kDirectoryEntrySize);
    std::size_t table = 0;
    if (tableRva == 0 || !OffsetOf(tableRva, table)) return imports;
    for (std::size_t i = 0; i < kMaxImports; ++i) {
      const std::size_t descriptor = table + i * kImportDescriptorSize;
      if (!file_.Has(descriptor, kImportDescriptorSize)) break;
      const std::uint32_t nameRva = file_.U32(descriptor + kImportNameField);
      if (nameRva == 0) break;
      std::size_t name = 0;
      if (!OffsetOf(nameRva, name)) break;
      const std::string library = file_.Name(name);
      if (!library.empty()) imports.push_back(library);
    }
    return imports;
  }

  Reader file_;
  std::size_t optional_ = 0;
  std::size_t sections_ = 0;
  std::size_t sectionCount_ = 0;
};

bool IsTextByte(unsigned char byte) { return byte == '\t' || byte == '\r' || byte == '\n' || (byte >= ' ' && byte != 0x7F); }

}  // namespace

PeFacts ReadPeFacts(std::string_view bytes) { return PeReader(bytes).Read(); }

std::string MachineName(std::uint16_t machine) {
  for (const Machine& known : kMachines)
    if (known.code == machine) return known.name;
  char text[32];
  std::snprintf(text, sizeof text, "machine 0x%04X", machine);
  return text;
}

bool LooksLikeText(std::string_view bytes) {
  if (bytes.empty()) return false;
  const std::string_view sample = bytes.substr(0, kTextSample);
  for (const char c : sample)
    if (!IsTextByte(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace blockhost
