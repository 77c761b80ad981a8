/*
 * Checks what is written into the host's description record: the output count and the output names
 * in their fixed slots. The fixture fills a buffer with one byte value and keeps a copy, so each
 * test can list the offsets that changed and compare them with the range allowed. The last test
 * covers the user data that supplies the count and addresses.
 */
#include "io_description.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace io = ostrel::io_description;

namespace {

class IoDescription : public ::testing::Test {
 protected:
  // The record sits between guard bytes so that any write past it shows.
  static constexpr std::size_t kGuard = 64;
  // The copy is made from bytes, so bytes must stay declared ahead of before: members are
  // initialised in the order of declaration.
  IoDescription() : bytes(kGuard + io::kSize + kGuard, 0xCC), before(bytes) {}

  void* record() { return bytes.data() + kGuard; }
  std::string NameAt(int k) const {
    // The length is bounded by the slot, so a name without its NUL does not read on into the next
    // one.
    const char* slot = reinterpret_cast<const char*>(bytes.data() + kGuard + io::kOutputNamesOffset + io::kNameSlotSize * k);
    return std::string(slot, strnlen(slot, io::kNameSlotSize));
  }
  // Offsets count from the start of the record. A change in the front guard wraps to a huge
  // unsigned number and so fails the upper limit checks as well.
  std::vector<std::size_t> ChangedOffsets() const {
    std::vector<std::size_t> changed;
    for (std::size_t i = 0; i < bytes.size(); ++i)
      if (bytes[i] != before[i]) changed.push_back(i - kGuard);
    return changed;
  }

  std::vector<unsigned char> bytes;
  const std::vector<unsigned char> before;
};

TEST_F(IoDescription, LayoutMatchesTheHostRecord) {
  EXPECT_EQ(io::kOutputNamesOffset + io::kNameSlotSize * io::kMaxOutputs, 4102u);
  EXPECT_EQ(io::kInputNamesOffset + io::kInputNamesSize, io::kOutputNamesOffset);
}

TEST_F(IoDescription, LongNameIsCutToFortyCharactersInsideItsSlot) {
  const std::string line(33, 'L');  // "Address " + 33 = 41 characters
  ostrel::WriteOutputName(record(), 3, ostrel::kOutputNamePrefix, line);
  EXPECT_EQ(NameAt(3), "Address " + std::string(32, 'L'));
  const std::size_t slot = io::kOutputNamesOffset + io::kNameSlotSize * 3;
  for (std::size_t offset : ChangedOffsets()) {
    EXPECT_GE(offset, slot);
    EXPECT_LT(offset, slot + io::kNameSlotSize);
  }
}

TEST_F(IoDescription, LastSlotKeepsItsNulInsideTheRecord) {
  ostrel::WriteOutputName(record(), io::kMaxOutputs - 1, ostrel::kOutputNamePrefix, std::string(500, 'x'));
  ostrel::WriteOutputName(record(), io::kMaxOutputs, ostrel::kOutputNamePrefix, "beyond");
  ostrel::WriteOutputName(record(), -1, ostrel::kOutputNamePrefix, "before");
  // The last slot ends with the record, so this byte is the NUL of the name that was cut.
  EXPECT_EQ(bytes[kGuard + io::kSize - 1], 0);
  for (std::size_t offset : ChangedOffsets()) EXPECT_LT(offset, io::kSize);
}

TEST_F(IoDescription, InstanceWritesCountAndNamesOnly) {
  ostrel::TUserData user;
  user.SetCount(3);
  user.Addresses[2] = " 7";
  ostrel::DescribeInstanceOutputs(record(), user);
  EXPECT_EQ(bytes[kGuard + io::kOutputCountOffset], 3);
  EXPECT_EQ(NameAt(0), "Address 0");
  // The address is appended as it is, so its own blank follows the one in the prefix.
  EXPECT_EQ(NameAt(2), "Address  7");
  for (std::size_t offset : ChangedOffsets()) {
    const bool inNames = offset >= io::kOutputNamesOffset && offset < io::kOutputNamesOffset + 3 * io::kNameSlotSize;
    EXPECT_TRUE(offset == io::kOutputCountOffset || inNames) << offset;
  }
}

TEST_F(IoDescription, CountBeyondFiftyDescribesFiftyOutputs) {
  ostrel::TUserData user;
  // Cut to one byte, 300 would be stored as 44; the record must hold the limit instead.
  user.Count = 300;  // as if set behind SetCount's back
  ostrel::DescribeInstanceOutputs(record(), user);
  EXPECT_EQ(bytes[kGuard + io::kOutputCountOffset], io::kMaxOutputs);
  for (std::size_t offset : ChangedOffsets()) EXPECT_LT(offset, io::kSize);
}

TEST(TUserData, DefaultsAndCountLimits) {
  ostrel::TUserData user;
  EXPECT_EQ(user.Count, 2);
  EXPECT_EQ(user.Addresses[0], "0");
  EXPECT_EQ(user.Addresses[1], "1");
  EXPECT_EQ(user.Addresses[2], "");
  user.SetCount(51);
  EXPECT_EQ(user.Count, 50);
  user.SetCount(-3);
  EXPECT_EQ(user.Count, 0);
}

}  // namespace
