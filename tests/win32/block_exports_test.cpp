// The module's export table as the host sees it: plain names, stdcall slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "module_under_test.h"
#include "slot_probe.h"

using namespace ostrel_test;

namespace {

// Checks the DLL's export table and calling convention through one table, kEntries. One test
// compares its names with those the module exports. Another calls the entries with prepared
// arguments and compares the bytes popped from the stack with the slot count, at 4 bytes a slot.
// The calls share one host record, so their order matters: InitUserDLL comes before the calls that
// take the record, and DisposeUserDLL comes last.
struct EntrySlots {
  const char* name;
  std::uint32_t slots;
};

// Every entry point this module exports, with the slots it must remove.
const EntrySlots kEntries[] = {
    {"IsUserDLL32", 0},
    {"GetDLLName", 0},
    {"InitUserDLL", 1},
    {"DisposeUserDLL", 1},
    {"GetParameterStruct", 1},
    {"GetDialogEnableStruct", 2},
    {"GetNumberOfInputsOutputs", 1},
    {"GetNumberOfInputsOutputs2", 4},
    {"CanSimulateDLL", 1},
    {"InitSimulationDLL", 3},
    {"SimulateDLL", 6},
    {"EndSimulationDLL2", 1},
    {"CallParameterDialogDLL", 2},
    {"WriteToFile", 2},
    {"ReadFromFile", 2},
    {"NumberOfLinesInSystemFile", 0},
};

class ExportTable : public ::testing::Test {
 protected:
  ModuleUnderTest module;
};

TEST_F(ExportTable, LoadsAndRecordsItsOwnFileName) {
  ASSERT_NE(module.Handle(), nullptr);
  EXPECT_EQ(module.ExportTableModuleName(), "OstrelIn.dll");
}

// Both lists are sorted because only the set of names counts, not their order. They stay vectors,
// so a missing, extra or doubled name fails.
TEST_F(ExportTable, ExportsExactlyThePlainNames) {
  std::vector<std::string> expected;
  for (const EntrySlots& entry : kEntries) expected.emplace_back(entry.name);
  std::vector<std::string> actual = module.ExportedNames();
  std::sort(expected.begin(), expected.end());
  std::sort(actual.begin(), actual.end());
  // No decorated twins (Name@N, _Name) next to the plain names.
  EXPECT_EQ(actual, expected);
}

// The buffer addresses travel as 32-bit slots, which holds only in a 32-bit process. An entry
// added to kEntries needs a call in this list too, or only its name is checked.
TEST_F(ExportTable, EveryEntryRemovesExactlyItsSlots) {
  std::vector<unsigned char> block(kHostRecordSize, 0);
  std::vector<unsigned char> io(4102, 0);
  std::vector<unsigned char> counts(16, 0);
  std::vector<unsigned char> outputs(50 * 10, 0);
  const auto blockArg = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(block.data()));
  const auto ioArg = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(io.data()));
  const auto countsArg = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(counts.data()));
  const auto outputsArg = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(outputs.data()));

  // Arguments that each entry can act on safely; the instance lives across the calls.
  const std::vector<std::pair<const char*, std::initializer_list<std::uint32_t>>> calls = {
      {"IsUserDLL32", {}},
      {"GetDLLName", {}},
      {"InitUserDLL", {blockArg}},
      {"GetParameterStruct", {countsArg}},
      {"GetDialogEnableStruct", {0, 0}},
      {"GetNumberOfInputsOutputs", {ioArg}},
      {"GetNumberOfInputsOutputs2", {ioArg, 0, 0, 0}},
      {"CanSimulateDLL", {blockArg}},
      {"InitSimulationDLL", {blockArg, 0, 0}},
      {"SimulateDLL", {0, 0, 0, blockArg, 0, outputsArg}},
      {"EndSimulationDLL2", {0}},
      {"CallParameterDialogDLL", {0, ioArg}},  // no instance: no dialog
      {"WriteToFile", {0, 0}},  // no instance: no file access
      {"ReadFromFile", {0, 0}},
      {"NumberOfLinesInSystemFile", {}},
      {"DisposeUserDLL", {blockArg}},
  };
  for (const auto& [name, args] : calls) {
    // Wrapping in std::string compares the text; two const char* would compare addresses.
    const auto entry = std::find_if(std::begin(kEntries), std::end(kEntries),
                                    [&](const EntrySlots& e) { return std::string(e.name) == name; });
    ASSERT_NE(entry, std::end(kEntries)) << name;
    FARPROC function = module.Raw(name);
    ASSERT_NE(function, nullptr) << name;
    // A stdcall function removes its own arguments: SimulateDLL has 6 slots, so 24 bytes. Any
    // other number would leave the caller's stack pointer shifted after the call.
    EXPECT_EQ(BytesPoppedBy(function, args), 4 * entry->slots) << name;
  }
}

}  // namespace
