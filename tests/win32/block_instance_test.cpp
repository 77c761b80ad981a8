// Instances and output descriptions through the real DLL, on host records
// filled with a canary pattern so that any stray write shows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "block_record.h"
#include "io_description.h"
#include "module_under_test.h"
#include "user_data.h"

using namespace ostrel_test;
namespace io = ostrel::io_description;
namespace rec = ostrel::block_record;

namespace {

using InitFn = void(__stdcall*)(void*);
using DescribeFn = void(__stdcall*)(void*);
using Describe2Fn = void(__stdcall*)(void*, std::uint32_t, void*, std::uint32_t);
using NameFn = const char*(__stdcall*)();
using ParameterFn = void(__stdcall*)(void*);

// Drives the DLL's instance and description entry points on plain byte vectors that stand for the
// host's records. init stores an instance pointer in the record's user data field, UserDataOf
// reads it back for describe2, and dispose takes the record again. Tests compare buffers before
// and after a call, so they check what is written as well as what must stay untouched. Each test
// that calls init must also call dispose on the same record.
class BlockInstance : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test calls through a null
  // pointer. dispose shares InitFn because it has the same signature.
  void SetUp() override {
    ASSERT_NE(module.Handle(), nullptr);
    init = module.Entry<InitFn>("InitUserDLL");
    dispose = module.Entry<InitFn>("DisposeUserDLL");
    describe = module.Entry<DescribeFn>("GetNumberOfInputsOutputs");
    describe2 = module.Entry<Describe2Fn>("GetNumberOfInputsOutputs2");
    ASSERT_TRUE(init && dispose && describe && describe2);
  }

  // The field is read as a number and widened to pointer size before it becomes a pointer.
  void* UserDataOf(const std::vector<unsigned char>& block) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(ostrel::ReadRecordField(block.data(), rec::kUserDataOffset)));
  }

  // Slot k starts kNameSlotSize * k bytes after the first output name. strnlen stops at the slot's
  // end, so a name without a NUL cannot run into the next slot.
  static std::string NameAt(const std::vector<unsigned char>& description, int k) {
    const char* slot = reinterpret_cast<const char*>(description.data() + io::kOutputNamesOffset + io::kNameSlotSize * k);
    return std::string(slot, strnlen(slot, io::kNameSlotSize));
  }

  // Bytes of the description that differ from the canary, as offsets.
  static std::vector<std::size_t> ChangedBytes(const std::vector<unsigned char>& before,
                                               const std::vector<unsigned char>& after) {
    // A byte rewritten with its old value is not listed. Callers therefore check that the changes
    // lie inside a range, not that the whole range changed. after must be at least as long as
    // before.
    std::vector<std::size_t> changed;
    for (std::size_t i = 0; i < before.size(); ++i)
      if (before[i] != after[i]) changed.push_back(i);
    return changed;
  }

  // The function pointers below point into this module and are good only while it stays loaded.
  ModuleUnderTest module;
  InitFn init = nullptr;
  InitFn dispose = nullptr;
  DescribeFn describe = nullptr;
  Describe2Fn describe2 = nullptr;
};

TEST_F(BlockInstance, ReportsTheBlockTypeName) {
  auto name = module.Entry<NameFn>("GetDLLName");
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name(), "Ostrel Output");
  // This compares the two returned pointers, not the text.
  EXPECT_EQ(name(), name()) << "the name lives in the module's static data";
}

TEST_F(BlockInstance, InitOverwritesArbitraryBitsAndTouchesNothingElse) {
  const std::vector<unsigned char> canary = CanaryBytes(kHostRecordSize);
  std::vector<unsigned char> block = canary;
  // The field holds garbage that must neither be read as an instance nor freed.
  ostrel::WriteRecordField(block.data(), rec::kUserDataOffset, 0xDEADBEEF);
  // Taken after the garbage is planted, so the later differences come from init alone.
  const std::vector<unsigned char> before = block;

  init(block.data());
  void* user = UserDataOf(block);
  ASSERT_NE(user, nullptr);
  EXPECT_NE(reinterpret_cast<std::uintptr_t>(user), 0xDEADBEEFu);
  for (std::size_t i : ChangedBytes(before, block)) {
    EXPECT_GE(i, rec::kUserDataOffset);
    EXPECT_LT(i, rec::kUserDataOffset + rec::kFieldSize);
  }

  // The field keeps its value after dispose, so the record itself does not show that its instance
  // is gone.
  const std::vector<unsigned char> initialised = block;
  dispose(block.data());
  EXPECT_EQ(block, initialised) << "dispose leaves the whole record, field included, as it was";
}

TEST_F(BlockInstance, FreshInstanceDescribesTwoAddressOutputs) {
  std::vector<unsigned char> block(kHostRecordSize, 0);
  init(block.data());
  // The 64 extra bytes make a write past the end of the description show up as a change.
  const std::vector<unsigned char> canary = CanaryBytes(io::kSize + 64);
  std::vector<unsigned char> description = canary;

  // The second and fourth arguments are 0x11111111 and 0x22222222 here and 0 in other tests; the
  // names must not depend on them.
  describe2(description.data(), 0x11111111, UserDataOf(block), 0x22222222);

  EXPECT_EQ(description[io::kOutputCountOffset], 2);
  EXPECT_EQ(NameAt(description, 0), "Address 0");
  EXPECT_EQ(NameAt(description, 1), "Address 1");
  // Only OutputCount and the two names (text and NUL) change; inputs stay.
  for (std::size_t i : ChangedBytes(canary, description)) {
    const bool inCount = i == io::kOutputCountOffset;
    const bool inNames = i >= io::kOutputNamesOffset && i < io::kOutputNamesOffset + 2 * io::kNameSlotSize;
    EXPECT_TRUE(inCount || inNames) << "byte " << i;
  }
  dispose(block.data());
}

TEST_F(BlockInstance, NullInstanceLeavesTheDescriptionUnchanged) {
  const std::vector<unsigned char> canary = CanaryBytes(io::kSize);
  std::vector<unsigned char> description = canary;
  describe2(description.data(), 0, nullptr, 0);
  EXPECT_EQ(description, canary);
}

// describe is given no instance, so the outputs get the bare names "0" and "1", not the "Address
// 0" that an instance supplies.
TEST_F(BlockInstance, DefaultDescriptionNamesOutputsZeroAndOne) {
  const std::vector<unsigned char> canary = CanaryBytes(io::kSize);
  std::vector<unsigned char> description = canary;
  describe(description.data());
  EXPECT_EQ(description[io::kInputCountOffset], 0);
  EXPECT_EQ(description[io::kOutputCountOffset], 2);
  EXPECT_EQ(NameAt(description, 0), "0");
  EXPECT_EQ(NameAt(description, 1), "1");
  EXPECT_TRUE(std::equal(canary.begin() + io::kInputNamesOffset,
                         canary.begin() + io::kInputNamesOffset + io::kInputNamesSize,
                         description.begin() + io::kInputNamesOffset))
      << "input names are never written";
}

// The filler 0x5A is not zero, so the three zeros written stand out and the other 13 bytes prove
// untouched.
TEST_F(BlockInstance, ParameterStructWritesItsFirstThreeBytesOnly) {
  std::vector<unsigned char> counts(16, 0x5A);
  module.Entry<ParameterFn>("GetParameterStruct")(counts.data());
  const std::vector<unsigned char> expected = {0, 0, 0, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A,
                                               0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A};
  EXPECT_EQ(counts, expected);
}

TEST_F(BlockInstance, TwoInstancesAreIndependent) {
  std::vector<unsigned char> first(kHostRecordSize, 0), second(kHostRecordSize, 0);
  init(first.data());
  init(second.data());
  // Compared while both instances are alive; after a dispose, an equal address could be mere
  // reuse.
  EXPECT_NE(UserDataOf(first), UserDataOf(second));
  dispose(first.data());
  std::vector<unsigned char> description(io::kSize, 0);
  describe2(description.data(), 0, UserDataOf(second), 0);
  EXPECT_EQ(NameAt(description, 1), "Address 1") << "the survivor is intact";
  dispose(second.data());
}

}  // namespace
