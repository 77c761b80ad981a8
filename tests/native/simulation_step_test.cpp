#include "simulation_step.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "output_vector.h"
#include "plc_image.h"
#include "user_data.h"

// Counting replacements of the global operator new. They count only while a
// test asks them to, and hand every request on to the definition they
// replace (the sanitizer's or the C++ library's, found with RTLD_NEXT), so the
// rest of this program allocates and frees exactly as it would without them
// and the sanitizer still pairs every new with its delete.
namespace {

std::atomic<bool> gCountAllocations{false};
std::atomic<int> gAllocations{0};

template <class Function>
Function Replaced(const char* mangledName) {
  void* next = dlsym(RTLD_NEXT, mangledName);
  if (next == nullptr) std::abort();
  return reinterpret_cast<Function>(next);
}

constexpr bool kSizeIsLong = sizeof(std::size_t) == sizeof(unsigned long);

void CountOne() {
  if (gCountAllocations.load()) ++gAllocations;
}

}  // namespace

void* operator new(std::size_t size) {
  static const auto next = Replaced<void* (*)(std::size_t)>(kSizeIsLong ? "_Znwm" : "_Znwj");
  CountOne();
  return next(size);
}

void* operator new[](std::size_t size) {
  static const auto next = Replaced<void* (*)(std::size_t)>(kSizeIsLong ? "_Znam" : "_Znaj");
  CountOne();
  return next(size);
}

void* operator new(std::size_t size, const std::nothrow_t& tag) noexcept {
  static const auto next = Replaced<void* (*)(std::size_t, const std::nothrow_t&)>(
      kSizeIsLong ? "_ZnwmRKSt9nothrow_t" : "_ZnwjRKSt9nothrow_t");
  CountOne();
  return next(size, tag);
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  static const auto next = Replaced<void* (*)(std::size_t, const std::nothrow_t&)>(
      kSizeIsLong ? "_ZnamRKSt9nothrow_t" : "_ZnajRKSt9nothrow_t");
  CountOne();
  return next(size, tag);
}

namespace {

using Bytes = std::vector<unsigned char>;
constexpr std::size_t kSlot = ostrel::output_vector::kExtendedSize;
constexpr unsigned char kCanary = 0xEE;

Bytes Encoded(std::int32_t value) {
  unsigned char bytes[kSlot];
  ostrel::EncodeExtended(value, bytes);
  return Bytes(bytes, bytes + kSlot);
}

// An image of exactly the PLC image's size and an OutputVector of exactly 50
// slots: a read or write past either is a sanitizer error.
class SimulationStep : public ::testing::Test {
 protected:
  void SetLines(std::initializer_list<const char*> lines) {
    int k = 0;
    for (const char* line : lines) user.Addresses[k++] = line;
    user.Count = k;
  }
  void Poke(std::size_t offset, std::initializer_list<unsigned char> bytes) {
    for (unsigned char b : bytes) image[offset++] = b;
  }
  void Step() { ostrel::SimulateStep(user, image.data(), outputs.data()); }

  Bytes Slot(int k) const { return Bytes(outputs.begin() + kSlot * k, outputs.begin() + kSlot * (k + 1)); }
  bool SlotUntouched(int k) const { return Slot(k) == Bytes(kSlot, kCanary); }

  ostrel::TUserData user;
  Bytes image = Bytes(ostrel::kPlcImageSize, 0);
  Bytes outputs = Bytes(ostrel::kMaxAddressLines * kSlot, kCanary);
};

struct StepCase {
  const char* what;
  std::vector<std::pair<std::size_t, Bytes>> pokes;
  std::vector<const char*> lines;
  std::vector<std::int32_t> values;
};

const StepCase kStepCases[] = {
    {"bytes and a high-byte-first word", {{10, {0x12, 0x34}}}, {"10", "W10", "11"}, {18, 4660, 52}},
    {"a word is signed, a byte is not", {{0, {0xFF, 0xFE}}}, {"W0", "0"}, {-2, 255}},
    {"a comment-only line reads offset 0",
     {{0, {0x07, 0x00, 0x12, 0x34}}},
     {"0", "W2", "// spare"},
     {7, 0x1234, 7}},
    {"W alone reads the word at 0", {{0, {0x80, 0x01}}}, {"W"}, {-32767}},
    {"hexadecimal, comments and the word marker in either case",
     {{0x10, {0x01, 0x02}}, {0x1A, {0x99}}},
     {"$1A", "0x1a", "w $10 // valve", "W16", "x10"},
     {0x99, 0x99, 0x0102, 0x0102, 0x01}},
    {"the last byte and the last whole word of the image",
     {{65534, {0x11, 0x22}}},
     {"65535", "W65534", "$FFFF"},
     {0x22, 0x1122, 0x22}},
    {"a word whose second byte lies past the image reads 0", {{65535, {0x22}}}, {"W65535", "W$FFFF"}, {0, 0}},
    {"offsets past the image read 0",
     {{0, {0x55, 0x66}}},
     {"65536", "W65536", "2147483647", "W2147483647", "$7FFFFFFF"},
     {0, 0, 0, 0, 0}},
    {"negative offsets read 0",
     {{0, {0x55, 0x66}}},
     {"-1", "W-1", "$FFFFFFFF", "W$FFFFFFFF", "-2147483648"},
     {0, 0, 0, 0, 0}},
    {"a line that does not convert reads offset 0", {{0, {0x80, 0x00}}}, {"12W", "W 1 2", ""}, {0x80, -32768, 0x80}},
};

TEST_F(SimulationStep, ReadsEveryLineOfTheTable) {
  for (const StepCase& c : kStepCases) {
    SCOPED_TRACE(c.what);
    image.assign(image.size(), 0);
    outputs.assign(outputs.size(), kCanary);
    for (const auto& [offset, bytes] : c.pokes) std::memcpy(image.data() + offset, bytes.data(), bytes.size());
    user.Count = static_cast<std::int32_t>(c.lines.size());
    for (std::size_t k = 0; k < c.lines.size(); ++k) user.Addresses[k] = c.lines[k];
    Step();
    for (std::size_t k = 0; k < c.values.size(); ++k)
      EXPECT_EQ(Slot(static_cast<int>(k)), Encoded(c.values[k])) << "line \"" << c.lines[k] << "\"";
    EXPECT_TRUE(SlotUntouched(static_cast<int>(c.lines.size())));
  }
}

TEST_F(SimulationStep, WritesTheExactTenByteExtendedValues) {
  Poke(0, {0xFF, 0xFE});
  Poke(10, {0x80, 0x00});
  SetLines({"0", "W0", "W10", "5"});
  Step();
  EXPECT_EQ(Slot(0), (Bytes{0, 0, 0, 0, 0, 0, 0, 0xff, 0x06, 0x40}));  // 255
  EXPECT_EQ(Slot(1), (Bytes{0, 0, 0, 0, 0, 0, 0, 0x80, 0x00, 0xc0}));  // -2
  EXPECT_EQ(Slot(2), (Bytes{0, 0, 0, 0, 0, 0, 0, 0x80, 0x0e, 0xc0}));  // -32768
  EXPECT_EQ(Slot(3), Bytes(kSlot, 0));                                 // 0
}

TEST_F(SimulationStep, LeavesOutputsFromCountOnUntouched) {
  // Lines above Count still hold older text; they must not be read.
  SetLines({"1", "2", "3", "4", "5"});
  Poke(1, {1, 2, 3, 4, 5});
  user.Count = 2;
  Step();
  EXPECT_EQ(Slot(0), Encoded(1));
  EXPECT_EQ(Slot(1), Encoded(2));
  for (int k = 2; k < ostrel::kMaxAddressLines; ++k) EXPECT_TRUE(SlotUntouched(k)) << k;
}

TEST_F(SimulationStep, CountZeroOrNegativeWritesNothing) {
  for (std::int32_t count : {0, -1, INT32_MIN}) {
    user.Count = count;
    Step();
    EXPECT_EQ(outputs, Bytes(outputs.size(), kCanary)) << count;
  }
}

TEST_F(SimulationStep, CountAboveFiftyStopsAtTheFiftiethLine) {
  for (auto& line : user.Addresses) line = "7";
  image[7] = 0x42;
  for (std::int32_t count : {51, 1000, INT32_MAX}) {
    outputs.assign(outputs.size(), kCanary);
    user.Count = count;
    Step();  // the vector holds exactly 50 slots: a 51st write is a sanitizer error
    for (int k = 0; k < ostrel::kMaxAddressLines; ++k) ASSERT_EQ(Slot(k), Encoded(0x42)) << count << " " << k;
  }
}

TEST_F(SimulationStep, NullImageGivesZeroForEveryOutput) {
  SetLines({"0", "W0", "// x", "$10"});
  ostrel::SimulateStep(user, nullptr, outputs.data());
  for (int k = 0; k < 4; ++k) EXPECT_EQ(Slot(k), Bytes(kSlot, 0)) << k;
  EXPECT_TRUE(SlotUntouched(4));
}

TEST_F(SimulationStep, ReadsLinesAndImageAfreshInEveryStep) {
  SetLines({"3"});
  image[3] = 1;
  Step();
  EXPECT_EQ(Slot(0), Encoded(1));
  image[3] = 2;
  Step();
  EXPECT_EQ(Slot(0), Encoded(2));
  user.Addresses[0] = "W3";
  Step();
  EXPECT_EQ(Slot(0), Encoded(0x0200));
  // Another image in the next step: nothing of the previous one is kept.
  Bytes moved(ostrel::kPlcImageSize, 0);
  moved[3] = 0x7F;
  ostrel::SimulateStep(user, moved.data(), outputs.data());
  EXPECT_EQ(Slot(0), Encoded(0x7F00));
}

TEST_F(SimulationStep, AllocatesNothing) {
  // Lines longer than any small-string buffer: a copy of one would allocate.
  for (int k = 0; k < ostrel::kMaxAddressLines; ++k)
    user.Addresses[k] = (k % 2 ? "W" : "") + std::to_string(k * 3) + "   // a comment long enough to need the heap";
  user.Count = ostrel::kMaxAddressLines;
  gAllocations = 0;
  gCountAllocations = true;
  Step();
  gCountAllocations = false;
  EXPECT_EQ(gAllocations.load(), 0);
  // The counter itself works: a string of this length does allocate.
  gCountAllocations = true;
  std::string copy = user.Addresses[0];
  gCountAllocations = false;
  EXPECT_GT(gAllocations.load(), 0);
}

}  // namespace
