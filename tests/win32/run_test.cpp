// Simulation runs through the real DLL against the stand-in PLC library:
// output values and bytes, the calls into the PLC library, and the import
// table that binds them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "block_record.h"
#include "module_under_test.h"
#include "run_entries.h"
#include "output_vector.h"
#include "standin_plc_driver.h"
#include "user_data.h"

using namespace ostrel_test;
namespace rec = ostrel::block_record;

namespace {

using Bytes = std::vector<unsigned char>;

constexpr std::size_t kSlot = ostrel::output_vector::kExtendedSize;
constexpr unsigned char kCanary = 0xEE;
constexpr std::uint32_t kBeginRun = 21;
constexpr std::uint32_t kMemoryImage = 36;

Bytes Encoded(std::int32_t value) {
  unsigned char bytes[kSlot];
  ostrel::EncodeExtended(value, bytes);
  return Bytes(bytes, bytes + kSlot);
}

class SimulationRun : public ::testing::Test, protected RunEntries {
 protected:
  void SetUp() override {
    ASSERT_NE(module.Handle(), nullptr);
    ASSERT_TRUE(plc.Loaded());
    ASSERT_TRUE(Bind(module));
    plc.Reset();
    init(block.data());
    user = static_cast<ostrel::TUserData*>(UserDataField());
    ASSERT_NE(user, nullptr);
  }
  void TearDown() override {
    if (user != nullptr) dispose(block.data());
  }

  void* UserDataField() const {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(ostrel::ReadRecordField(block.data(), rec::kUserDataOffset)));
  }

  // Until the system file can load lines, the test writes the instance in
  // place: the DLL and this program come from one toolchain with one
  // TUserData layout, and both allocate strings on msvcrt's heap, so the
  // DLL can later free what is assigned here.
  void SetLines(const std::vector<const char*>& lines) {
    for (std::size_t k = 0; k < lines.size(); ++k) user->Addresses[k] = lines[k];
    user->Count = static_cast<std::int32_t>(lines.size());
  }

  void Step() { simulate(0, 0, 0, block.data(), 0, outputs.data()); }

  Bytes Slot(int k) const { return Bytes(outputs.begin() + kSlot * k, outputs.begin() + kSlot * (k + 1)); }
  bool UntouchedFrom(int k) const {
    for (std::size_t i = kSlot * k; i < outputs.size(); ++i)
      if (outputs[i] != kCanary) return false;
    return true;
  }

  ModuleUnderTest module;
  StandinPlc plc;
  Bytes block = CanaryBytes(kHostRecordSize);
  Bytes outputs = Bytes(ostrel::kMaxAddressLines * kSlot, kCanary);
  ostrel::TUserData* user = nullptr;
};

struct RunCase {
  const char* what;
  std::vector<std::pair<std::uint32_t, Bytes>> pokes;
  std::vector<const char*> lines;
  std::vector<std::int32_t> values;
};

const RunCase kRunCases[] = {
    {"bytes and a high-byte-first word", {{10, {0x12, 0x34}}}, {"10", "W10", "11"}, {18, 4660, 52}},
    {"a word is signed, a byte is not", {{0, {0xFF, 0xFE}}}, {"W0", "0"}, {-2, 255}},
    {"a comment-only line reads offset 0",
     {{0, {0x07, 0x00, 0x12, 0x34}}},
     {"0", "W2", "// spare"},
     {7, 0x1234, 7}},
    {"W alone reads the word at 0", {{0, {0x80, 0x01}}}, {"W"}, {-32767}},
    {"hexadecimal and comments", {{0x1A, {0x99, 0x01}}}, {"$1A", "w 0x1a // valve"}, {0x99, -26367}},
    {"the image's last byte and last whole word", {{65534, {0x11, 0x22}}}, {"65535", "W65534"}, {0x22, 0x1122}},
    {"a word whose second byte lies past the image", {{65535, {0x22}}}, {"W65535"}, {0}},
    {"offsets past the image", {{0, {0x55, 0x66}}}, {"65536", "W65536", "$7FFFFFFF"}, {0, 0, 0}},
    {"negative offsets", {{0, {0x55, 0x66}}}, {"-1", "W-1", "$FFFFFFFF", "-2147483648"}, {0, 0, 0, 0}},
};

TEST_F(SimulationRun, ReadsEveryLineOfTheTable) {
  for (const RunCase& c : kRunCases) {
    SCOPED_TRACE(c.what);
    plc.Reset();
    outputs.assign(outputs.size(), kCanary);
    for (const auto& [offset, bytes] : c.pokes)
      plc.WriteImage(offset, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    SetLines(c.lines);
    Step();
    for (std::size_t k = 0; k < c.values.size(); ++k)
      EXPECT_EQ(Slot(static_cast<int>(k)), Encoded(c.values[k])) << "line \"" << c.lines[k] << "\"";
    EXPECT_TRUE(UntouchedFrom(static_cast<int>(c.lines.size())));
  }
}

Bytes EncodedBitwise(std::int32_t value) {
  unsigned char bytes[kSlot];
  ostrel::EncodeExtendedBitwise(value, bytes);
  return Bytes(bytes, bytes + kSlot);
}

// On i686 the DLL stores its values with the x87 unit; the bitwise encoding,
// built without it, must give the same bytes for every value a word or a
// byte can hold, and at the int32 limits.
TEST(ExtendedEncoding, X87AndBitwiseEncodingsAgreeOnI686) {
  ASSERT_TRUE(ostrel::output_vector::kLongDoubleIsX87);
  for (std::int32_t value : {INT32_MIN, INT32_MIN + 1, INT32_MAX, INT32_MAX - 1})
    ASSERT_EQ(Encoded(value), EncodedBitwise(value)) << value;
  for (std::int32_t value = -32768; value <= 65535; ++value) ASSERT_EQ(Encoded(value), EncodedBitwise(value)) << value;
}

// Every signed word value through SimulateDLL, fifty at a time.
TEST_F(SimulationRun, EveryWordValueComesOutAsTheBitwiseEncodingGivesIt) {
  std::vector<std::string> lines;
  for (int k = 0; k < ostrel::kMaxAddressLines; ++k) lines.push_back("W" + std::to_string(2 * k));
  std::vector<const char*> texts;
  for (const std::string& line : lines) texts.push_back(line.c_str());
  SetLines(texts);
  std::uint8_t image[2 * ostrel::kMaxAddressLines];
  for (std::int32_t first = -32768; first <= 32767; first += ostrel::kMaxAddressLines) {
    for (int k = 0; k < ostrel::kMaxAddressLines; ++k) {
      const auto bits = static_cast<std::uint16_t>(first + k);
      image[2 * k] = static_cast<std::uint8_t>(bits >> 8);
      image[2 * k + 1] = static_cast<std::uint8_t>(bits);
    }
    plc.WriteImage(0, image, sizeof image);
    Step();
    for (int k = 0; k < ostrel::kMaxAddressLines; ++k)
      ASSERT_EQ(Slot(k), EncodedBitwise(static_cast<std::int16_t>(static_cast<std::uint16_t>(first + k)))) << first + k;
  }
}

TEST_F(SimulationRun, WritesTheExactTenByteExtendedValues) {
  plc.Poke(0, {0xFF, 0xFE});
  plc.Poke(10, {0x80, 0x00});
  SetLines({"0", "W0", "W10", "5"});
  Step();
  EXPECT_EQ(Slot(0), (Bytes{0, 0, 0, 0, 0, 0, 0, 0xff, 0x06, 0x40}));  // 255
  EXPECT_EQ(Slot(1), (Bytes{0, 0, 0, 0, 0, 0, 0, 0x80, 0x00, 0xc0}));  // -2
  EXPECT_EQ(Slot(2), (Bytes{0, 0, 0, 0, 0, 0, 0, 0x80, 0x0e, 0xc0}));  // -32768
  EXPECT_EQ(Slot(3), Bytes(kSlot, 0));
  EXPECT_TRUE(UntouchedFrom(4));
}

TEST_F(SimulationRun, AFreshInstanceReadsTheBytesAtZeroAndOne) {
  plc.Poke(0, {0x0A, 0x0B});
  Step();
  EXPECT_EQ(Slot(0), Encoded(0x0A));
  EXPECT_EQ(Slot(1), Encoded(0x0B));
  EXPECT_TRUE(UntouchedFrom(2));
}

TEST_F(SimulationRun, EveryStepAsksForTheImageOnceWhateverTheCount) {
  for (std::int32_t count : {0, 2, ostrel::kMaxAddressLines}) {
    plc.Reset();
    outputs.assign(outputs.size(), kCanary);
    user->Count = count;
    for (std::uint32_t step = 1; step <= 3; ++step) {
      Step();
      EXPECT_EQ(plc.CallCount(kMemoryImage), step) << "Count " << count;
    }
    EXPECT_EQ(plc.CallCount(kBeginRun), 0u);
    EXPECT_TRUE(UntouchedFrom(count)) << "Count " << count;
  }
}

TEST_F(SimulationRun, LinesAboveCountAreNeitherReadNorWritten) {
  SetLines({"1", "2", "3", "4"});
  plc.Poke(1, {1, 2, 3, 4});
  user->Count = 2;
  Step();
  EXPECT_EQ(Slot(0), Encoded(1));
  EXPECT_EQ(Slot(1), Encoded(2));
  EXPECT_TRUE(UntouchedFrom(2));
}

TEST_F(SimulationRun, PreparingARunCallsEntry21OnceAndTakesTheTickCount) {
  user->StartTicks = 0;
  const DWORD before = GetTickCount();
  EXPECT_EQ(canSimulate(block.data()), 1);
  const DWORD after = GetTickCount();
  EXPECT_EQ(plc.CallCount(kBeginRun), 1u);
  EXPECT_EQ(plc.CallCount(kMemoryImage), 0u);
  EXPECT_GE(user->StartTicks, before);
  EXPECT_LE(user->StartTicks, after);

  user->StartTicks = 0;
  const DWORD beforeInit = GetTickCount();
  initSimulation(block.data(), 0, 0);
  EXPECT_GE(user->StartTicks, beforeInit);
  EXPECT_LE(user->StartTicks, GetTickCount());
  endSimulation(0);
  // Neither InitSimulationDLL nor EndSimulationDLL2 calls the PLC library.
  EXPECT_EQ(plc.CallCount(kBeginRun), 1u);
  EXPECT_EQ(plc.CallCount(kMemoryImage), 0u);
}

TEST_F(SimulationRun, ARunLeavesTheBlockRecordAlone) {
  const Bytes before = block;
  canSimulate(block.data());
  initSimulation(block.data(), 0, 0);
  Step();
  endSimulation(0);
  EXPECT_EQ(block, before);
}

TEST_F(SimulationRun, ANullImageGivesZeroForEveryOutput) {
  plc.Poke(0, {0x12, 0x34});
  plc.SetNullImage(1);
  SetLines({"0", "W0", "1"});
  Step();
  for (int k = 0; k < 3; ++k) EXPECT_EQ(Slot(k), Bytes(kSlot, 0)) << k;
  EXPECT_TRUE(UntouchedFrom(3));
  EXPECT_EQ(plc.CallCount(kMemoryImage), 1u);
}

TEST_F(SimulationRun, FollowsTheImageWhenItMovesBetweenSteps) {
  SetLines({"W4"});
  plc.Poke(4, {0x01, 0x02});
  Step();
  EXPECT_EQ(Slot(0), Encoded(0x0102));
  plc.UseSecondImage(1);
  plc.Poke(4, {0x7F, 0xFF});
  Step();
  EXPECT_EQ(Slot(0), Encoded(0x7FFF));
  plc.UseSecondImage(0);
  Step();
  EXPECT_EQ(Slot(0), Encoded(0x0102));
}

TEST_F(SimulationRun, WithoutAnInstanceAStepDoesNothing) {
  // A failed allocation in InitUserDLL leaves UserData null.
  Bytes empty = CanaryBytes(kHostRecordSize);
  ostrel::WriteRecordField(empty.data(), rec::kUserDataOffset, 0);
  const Bytes emptyBefore = empty;
  simulate(0, 0, 0, empty.data(), 0, outputs.data());
  EXPECT_TRUE(UntouchedFrom(0));
  EXPECT_EQ(plc.CallCount(kMemoryImage), 0u);
  initSimulation(empty.data(), 0, 0);
  // The run goes ahead for the other blocks, so the PLC library is still told.
  EXPECT_EQ(canSimulate(empty.data()), 1);
  EXPECT_EQ(plc.CallCount(kBeginRun), 1u);
  EXPECT_EQ(empty, emptyBefore);
}

// The import directory of the loaded module: for each entry imported from
// dllName, its ordinal (0 when imported by name) and the address bound to it.
struct Import {
  bool byOrdinal;
  WORD ordinal;
  DWORD bound;
};

std::vector<Import> ImportsFrom(HMODULE module, const char* dllName, int* descriptors) {
  std::vector<Import> imports;
  *descriptors = 0;
  const auto* base = reinterpret_cast<const unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (directory.Size == 0) return imports;
  for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress); d->Name != 0; ++d) {
    if (lstrcmpiA(reinterpret_cast<const char*>(base + d->Name), dllName) != 0) continue;
    ++*descriptors;
    EXPECT_STREQ(reinterpret_cast<const char*>(base + d->Name), dllName);
    // The lookup table keeps the ordinals; the address table holds what the loader bound.
    const auto* lookup = reinterpret_cast<const IMAGE_THUNK_DATA32*>(base + d->OriginalFirstThunk);
    const auto* bound = reinterpret_cast<const IMAGE_THUNK_DATA32*>(base + d->FirstThunk);
    for (; lookup->u1.Ordinal != 0; ++lookup, ++bound)
      imports.push_back({IMAGE_SNAP_BY_ORDINAL32(lookup->u1.Ordinal) != 0,
                         static_cast<WORD>(IMAGE_ORDINAL32(lookup->u1.Ordinal)), bound->u1.Function});
  }
  return imports;
}

TEST(PlcImports, OstrelInImportsOrdinals21And36OfOslS7agByOrdinalOnly) {
  ModuleUnderTest module;
  StandinPlc plc;
  ASSERT_NE(module.Handle(), nullptr);
  ASSERT_TRUE(plc.Loaded());
  int descriptors = 0;
  const std::vector<Import> imports = ImportsFrom(module.Handle(), "OSL_S7AG.DLL", &descriptors);
  EXPECT_EQ(descriptors, 1);
  ASSERT_EQ(imports.size(), 2u);
  std::vector<WORD> ordinals;
  for (const Import& import : imports) {
    EXPECT_TRUE(import.byOrdinal) << "an entry imported by name";
    ordinals.push_back(import.ordinal);
    // Bound to the stand-in's own entry, not to a stub for a missing one.
    const FARPROC entry = GetProcAddress(plc.Handle(), MAKEINTRESOURCEA(import.ordinal));
    EXPECT_NE(entry, nullptr) << import.ordinal;
    EXPECT_EQ(import.bound, static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(entry))) << import.ordinal;
  }
  EXPECT_EQ(ordinals, (std::vector<WORD>{kBeginRun, kMemoryImage}));
}

TEST(PlcImports, TheStandInExportsEntries21And36WithoutNames) {
  StandinPlc plc;
  ASSERT_TRUE(plc.Loaded());
  const auto* base = reinterpret_cast<const unsigned char*>(plc.Handle());
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  ASSERT_NE(directory.Size, 0u);
  const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
  EXPECT_STREQ(reinterpret_cast<const char*>(base + exports->Name), "OSL_S7AG.DLL");
  const auto* functions = reinterpret_cast<const DWORD*>(base + exports->AddressOfFunctions);
  const auto* nameOrdinals = reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
  for (DWORD ordinal : {kBeginRun, kMemoryImage}) {
    ASSERT_GE(ordinal, exports->Base);
    ASSERT_LT(ordinal - exports->Base, exports->NumberOfFunctions);
    EXPECT_NE(functions[ordinal - exports->Base], 0u) << ordinal;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
      EXPECT_NE(nameOrdinals[i] + exports->Base, ordinal) << "entry " << ordinal << " has a name";
  }
}

}  // namespace
