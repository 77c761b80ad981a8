// The block's section of the system file through the real DLL, on real files
// and the handles a host gets from _lcreat, _lopen and OpenFile.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "block_record.h"
#include "module_under_test.h"
#include "read_ahead.h"
#include "user_data.h"

using namespace ostrel_test;
using namespace std::string_literals;

namespace {

using BlockFn = void(__stdcall*)(void*);
using FileFn = void(__stdcall*)(std::uint32_t, void*);
using LinesFn = std::int32_t(__stdcall*)();

// A temporary file of the host's, removed at the end of the test.
class HostFile {
 public:
  HostFile() {
    char folder[MAX_PATH];
    char name[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    GetTempFileNameA(folder, "sys", 0, name);
    path_ = name;
  }
  ~HostFile() { DeleteFileA(path_.c_str()); }
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;

  const char* Path() const { return path_.c_str(); }

  void Fill(const std::string& bytes) const {
    const HFILE file = _lcreat(Path(), 0);
    ASSERT_NE(file, HFILE_ERROR);
    ASSERT_EQ(_lwrite(file, bytes.data(), static_cast<UINT>(bytes.size())), bytes.size());
    _lclose(file);
  }

  std::string Contents() const {
    const HFILE file = _lopen(Path(), OF_READ);
    std::string bytes;
    if (file == HFILE_ERROR) return bytes;
    char chunk[4096];
    for (UINT got; (got = _lread(file, chunk, sizeof chunk)) != 0 && got != static_cast<UINT>(HFILE_ERROR);)
      bytes.append(chunk, got);
    _lclose(file);
    return bytes;
  }

 private:
  std::string path_;
};

LONG PositionOf(HFILE file) { return _llseek(file, 0, FILE_CURRENT); }

std::uint32_t SlotOf(HFILE file) { return static_cast<std::uint32_t>(file); }

// The lines of a section: L1, L2, ... each with its CR LF.
std::string Lines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "L" + std::to_string(i) + "\r\n";
  return text;
}

class SystemFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(module.Handle(), nullptr);
    init = module.Entry<BlockFn>("InitUserDLL");
    dispose = module.Entry<BlockFn>("DisposeUserDLL");
    write = module.Entry<FileFn>("WriteToFile");
    read = module.Entry<FileFn>("ReadFromFile");
    ASSERT_TRUE(init && dispose && write && read);
  }

  // A block record of the host's with a fresh instance in it.
  struct Block {
    std::vector<unsigned char> record = std::vector<unsigned char>(kHostRecordSize, 0);
    void* Data() { return record.data(); }
    const ostrel::TUserData& User() const {
      return *reinterpret_cast<const ostrel::TUserData*>(static_cast<std::uintptr_t>(
          ostrel::ReadRecordField(record.data(), ostrel::block_record::kUserDataOffset)));
    }
  };

  Block& NewBlock() {
    blocks_.emplace_back();
    init(blocks_.back().Data());
    return blocks_.back();
  }

  void TearDown() override {
    for (Block& block : blocks_) dispose(block.Data());
  }

  // The host loads a model: the section at the start of a file holding bytes.
  void ReadSection(Block& block, const std::string& bytes, LONG* positionAfter = nullptr) {
    HostFile file;
    file.Fill(bytes);
    const HFILE handle = _lopen(file.Path(), OF_READ);
    ASSERT_NE(handle, HFILE_ERROR);
    read(SlotOf(handle), block.Data());
    if (positionAfter != nullptr) *positionAfter = PositionOf(handle);
    _lclose(handle);
  }

  // The host saves a model: the section alone in a new file.
  std::string WrittenSection(Block& block) {
    HostFile file;
    const HFILE handle = _lcreat(file.Path(), 0);
    EXPECT_NE(handle, HFILE_ERROR);
    write(SlotOf(handle), block.Data());
    const LONG position = PositionOf(handle);
    _lclose(handle);
    const std::string bytes = file.Contents();
    EXPECT_EQ(position, static_cast<LONG>(bytes.size())) << "the handle stands behind what was written";
    return bytes;
  }

  ModuleUnderTest module;
  BlockFn init = nullptr;
  BlockFn dispose = nullptr;
  FileFn write = nullptr;
  FileFn read = nullptr;

 private:
  // A deque, so that a Block& stays valid while more blocks come.
  std::deque<Block> blocks_;
};

TEST_F(SystemFile, NewInstanceWritesItsTwoDefaultLines) {
  EXPECT_EQ(WrittenSection(NewBlock()), "2\r\n0\r\n1\r\n");
}

TEST_F(SystemFile, WritesAtTheHostsPosition) {
  HostFile file;
  Block& block = NewBlock();
  const HFILE handle = _lcreat(file.Path(), 0);
  ASSERT_NE(handle, HFILE_ERROR);
  _lwrite(handle, "MODEL\r\n", 7);
  write(SlotOf(handle), block.Data());
  EXPECT_EQ(PositionOf(handle), 7 + 9);
  _lwrite(handle, "END\r\n", 5);
  _lclose(handle);
  EXPECT_EQ(file.Contents(), "MODEL\r\n2\r\n0\r\n1\r\nEND\r\n");
}

TEST_F(SystemFile, TwoAddressLinesGiveThreeLines) {
  Block& block = NewBlock();
  ReadSection(block, "2\r\n0\r\nW2 // speed\r\n");
  EXPECT_EQ(WrittenSection(block), "2\r\n0\r\nW2 // speed\r\n");
}

TEST_F(SystemFile, NoAddressLinesGiveTheCountAlone) {
  Block& block = NewBlock();
  ReadSection(block, "0\r\n");
  EXPECT_EQ(WrittenSection(block), "0\r\n");
}

// ---------------------------------------------------------------- reading

struct ReadCase {
  const char* name;
  std::string bytes;                // the section, followed in the file by kFollowing
  std::int32_t count;               // Count afterwards
  std::vector<std::string> lines;   // Addresses afterwards from the first
  LONG position;                    // the handle's position after the read
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// What the host wrote behind the block's section.
const std::string kFollowing = "NEXT\r\n";
const std::string k999(999, 'x');

std::vector<std::string> Numbered(int count) {
  std::vector<std::string> lines;
  for (int i = 1; i <= count; ++i) lines.push_back("L" + std::to_string(i));
  return lines;
}

class SystemFileRead : public SystemFile, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(SystemFileRead, CountLinesAndPosition) {
  const ReadCase& c = GetParam();
  Block& block = NewBlock();
  HostFile file;
  file.Fill(c.bytes + kFollowing);
  const HFILE handle = _lopen(file.Path(), OF_READ);
  ASSERT_NE(handle, HFILE_ERROR);
  read(SlotOf(handle), block.Data());
  EXPECT_EQ(PositionOf(handle), c.position);
  // The host goes on reading its own lines where the block stopped.
  char rest[16] = {};
  const UINT got = _lread(handle, rest, sizeof rest);
  EXPECT_EQ(std::string(rest, got), kFollowing);
  _lclose(handle);

  const ostrel::TUserData& user = block.User();
  EXPECT_EQ(user.Count, c.count);
  for (std::size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(user.Addresses[i], c.lines[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SystemFileRead,
    ::testing::Values(
        ReadCase{"TwoLines", "2\r\n0\r\nW2 // speed\r\n", 2, {"0", "W2 // speed"}, 19},
        ReadCase{"LoneCrStaysInTheLine", "2\r\nA\rB\r\n\r\r\n", 2, {"A\rB", "\r"}, 11},
        ReadCase{"NulEndsTheText", "2\r\nA\0B\r\nC\r\n"s, 2, {"A", "C"}, 11},
        ReadCase{"BlanksBeforeTheCount", "   2\r\nA\r\nB\r\n", 2, {"A", "B"}, 12},
        ReadCase{"HexadecimalCount", "$2\r\nA\r\nB\r\n", 2, {"A", "B"}, 10},
        ReadCase{"TabBeforeTheCountLeavesTheDefaults", "\t2\r\n", 2, {"0", "1"}, 4},
        ReadCase{"BlankAfterTheCountLeavesTheDefaults", "1 \r\n", 2, {"0", "1"}, 4},
        ReadCase{"TextCountLeavesTheDefaults", "two\r\n", 2, {"0", "1"}, 5},
        ReadCase{"NegativeCountTakesNoLines", "-1\r\n", 0, {"0", "1"}, 4},
        ReadCase{"FiftyLines", "50\r\n" + Lines(50), 50, Numbered(50), static_cast<LONG>(4 + Lines(50).size())},
        ReadCase{"AboveFiftyKeepsFiftyAndConsumesAll", "60\r\n" + Lines(60), 50, Numbered(50),
                 static_cast<LONG>(4 + Lines(60).size())},
        ReadCase{"LongLineKeepsItsFirst999", "2\r\n" + k999 + "yz\r\nB\r\n", 2, {k999, "B"}, 3 + 1003 + 3}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

struct FileEndCase {
  const char* name;
  std::string bytes;  // the whole file
  std::int32_t count;
  std::vector<std::string> lines;
};

void PrintTo(const FileEndCase& c, std::ostream* os) { *os << c.name; }

class SystemFileEnd : public SystemFile, public ::testing::WithParamInterface<FileEndCase> {};

// The read returns, stands at the end of the file and keeps what came.
TEST_P(SystemFileEnd, EndsTheRead) {
  const FileEndCase& c = GetParam();
  Block& block = NewBlock();
  LONG position = -1;
  ReadSection(block, c.bytes, &position);
  EXPECT_EQ(position, static_cast<LONG>(c.bytes.size()));
  EXPECT_EQ(block.User().Count, c.count);
  for (std::size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(block.User().Addresses[i], c.lines[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SystemFileEnd,
    ::testing::Values(FileEndCase{"EmptyFileLeavesTheDefaults", "", 2, {"0", "1"}},
                      FileEndCase{"InTheLastLine", "3\r\nA\r\nB", 2, {"A", "B"}},
                      FileEndCase{"AfterACr", "1\r\nA\r", 1, {"A\r"}},
                      FileEndCase{"BeforeALine", "3\r\nA\r\n", 1, {"A"}},
                      FileEndCase{"AfterTheCount", "2\r\n", 0, {}},
                      FileEndCase{"InsideSkippedLines", "60\r\n" + Lines(52) + "L53", 50, Numbered(50)},
                      FileEndCase{"HugeCount", "2147483647\r\n" + Lines(3), 3, Numbered(3)}),
    [](const ::testing::TestParamInfo<FileEndCase>& info) { return std::string(info.param.name); });

TEST_F(SystemFile, LinesAboveTheNewCountKeepTheirText) {
  Block& block = NewBlock();
  ReadSection(block, "3\r\nA\r\nB\r\nC\r\n");
  ReadSection(block, "1\r\nD\r\n");
  EXPECT_EQ(block.User().Count, 1);
  EXPECT_EQ(block.User().Addresses[0], "D");
  EXPECT_EQ(block.User().Addresses[1], "B");
  EXPECT_EQ(block.User().Addresses[2], "C");
}

TEST_F(SystemFile, CountThatDoesNotConvertLeavesTheInstanceUnchanged) {
  Block& block = NewBlock();
  ReadSection(block, "3\r\nA\r\nB\r\nC\r\n");
  LONG position = -1;
  ReadSection(block, "3x\r\nD\r\n", &position);
  EXPECT_EQ(position, 4);
  EXPECT_EQ(WrittenSection(block), "3\r\nA\r\nB\r\nC\r\n");
}

// ---------------------------------------------------------------- round trips

TEST_F(SystemFile, WrittenSectionReadsBackAndIsWrittenAgainTheSame) {
  const std::string section = "9\r\n0\r\nW2 // speed\r\n\r\n 12 \r\n\t$1A\r\nA\rB\r\nA\r\r\n\n\r\n" + k999 + "\r\n";
  Block& first = NewBlock();
  ReadSection(first, section);
  const std::string written = WrittenSection(first);
  EXPECT_EQ(written, section);

  Block& second = NewBlock();
  ReadSection(second, written);
  EXPECT_EQ(WrittenSection(second), written);
}

// A section that lost text on reading is written as it was read, and reads
// back to the same instance.
TEST_F(SystemFile, CutLinesAreWrittenAsRead) {
  Block& first = NewBlock();
  ReadSection(first, "60\r\n" + Lines(59) + "A\0B"s + k999 + "\r\n");
  const std::string written = WrittenSection(first);
  EXPECT_EQ(written, "50\r\n" + Lines(50));

  Block& second = NewBlock();
  ReadSection(second, "2\r\nA\0B\r\n"s + k999 + "yz\r\n");
  EXPECT_EQ(WrittenSection(second), "2\r\nA\r\n" + k999 + "\r\n");
}

// A host saves two blocks one after the other in one file and loads them back
// in the same order, through a handle it opened with OpenFile.
TEST_F(SystemFile, TwoSectionsBackToBack) {
  Block& first = NewBlock();
  Block& second = NewBlock();
  ReadSection(first, "2\r\n0\r\nW2 // speed\r\n");
  ReadSection(second, "3\r\n$10\r\n// note\r\nw4\r\n");

  HostFile file;
  OFSTRUCT info{};
  const HFILE handle = OpenFile(file.Path(), &info, OF_READWRITE);
  ASSERT_NE(handle, HFILE_ERROR);
  write(SlotOf(handle), first.Data());
  EXPECT_EQ(PositionOf(handle), 19);
  write(SlotOf(handle), second.Data());
  EXPECT_EQ(PositionOf(handle), 19 + 21);

  Block& firstAgain = NewBlock();
  Block& secondAgain = NewBlock();
  ASSERT_EQ(_llseek(handle, 0, FILE_BEGIN), 0);
  read(SlotOf(handle), firstAgain.Data());
  EXPECT_EQ(PositionOf(handle), 19);
  read(SlotOf(handle), secondAgain.Data());
  EXPECT_EQ(PositionOf(handle), 19 + 21);
  _lclose(handle);

  EXPECT_EQ(file.Contents(), "2\r\n0\r\nW2 // speed\r\n3\r\n$10\r\n// note\r\nw4\r\n");
  EXPECT_EQ(WrittenSection(firstAgain), "2\r\n0\r\nW2 // speed\r\n");
  EXPECT_EQ(WrittenSection(secondAgain), "3\r\n$10\r\n// note\r\nw4\r\n");
}

// ---------------------------------------------------------------- reading ahead

// A section of exactly length bytes (at least 13): three lines, "W4" and two
// padded with blanks.
std::string SectionOfLength(std::size_t length) {
  const std::size_t padding = length - 13;
  return "3\r\nW4\r\n1" + std::string(padding / 2, ' ') + "\r\n2" + std::string(padding - padding / 2, ' ') + "\r\n";
}

// Whichever offset of a read-ahead block the section ends at, the file is
// left right behind it: the next block's section and the host's own bytes
// after it are read from where they were written.
TEST_F(SystemFile, SectionEndingAtEveryOffsetOfAReadAheadBlockLeavesWhatFollowsInPlace) {
  const std::string model = "MODEL\r\n";
  const std::string next = "1\r\nNEXT\r\n";
  const std::string end = "END\r\n";
  HostFile file;
  Block& first = NewBlock();
  Block& second = NewBlock();
  for (std::size_t length = 13; length <= 13 + ostrel::read_ahead::kBlockSize; ++length) {
    const std::string section = SectionOfLength(length);
    file.Fill(model + section + next + end);
    const HFILE handle = _lopen(file.Path(), OF_READ);
    ASSERT_NE(handle, HFILE_ERROR);
    ASSERT_EQ(_llseek(handle, static_cast<LONG>(model.size()), FILE_BEGIN), static_cast<LONG>(model.size()));
    read(SlotOf(handle), first.Data());
    const LONG afterFirst = PositionOf(handle);
    read(SlotOf(handle), second.Data());
    const LONG afterSecond = PositionOf(handle);
    char rest[16] = {};
    const UINT restSize = _lread(handle, rest, sizeof rest);
    _lclose(handle);

    ASSERT_EQ(afterFirst, static_cast<LONG>(model.size() + length)) << length;
    ASSERT_EQ(first.User().Count, 3) << length;
    ASSERT_EQ(first.User().Addresses[0], "W4") << length;
    ASSERT_EQ(first.User().Addresses[2].size(), (length - 13) - (length - 13) / 2 + 1) << length;
    ASSERT_EQ(afterSecond, afterFirst + static_cast<LONG>(next.size())) << length;
    ASSERT_EQ(second.User().Count, 1) << length;
    ASSERT_EQ(second.User().Addresses[0], "NEXT") << length;
    ASSERT_EQ(std::string(rest, restSize), end) << length;
  }
}

// A pipe cannot move back: the section is read from it byte by byte, and
// every byte behind the section is still there for the next reader.
TEST_F(SystemFile, FromAPipeNothingBehindTheSectionIsLost) {
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
  const std::string following = "1\r\nNEXT\r\n" + std::string(3000, 'z');
  const std::string bytes = "2\r\n0\r\nW2 // speed\r\n" + following;
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(writeEnd, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  ASSERT_EQ(written, bytes.size());
  // With the writer gone, a reader that wanted more than there is would get
  // the pipe's end instead of waiting.
  CloseHandle(writeEnd);
  ASSERT_EQ(GetFileType(readEnd), static_cast<DWORD>(FILE_TYPE_PIPE));
  const std::uint32_t slot = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(readEnd));
  ASSERT_EQ(slot >> 16, 0u);

  Block& block = NewBlock();
  read(slot, block.Data());
  EXPECT_EQ(block.User().Count, 2);
  EXPECT_EQ(block.User().Addresses[0], "0");
  EXPECT_EQ(block.User().Addresses[1], "W2 // speed");

  std::string rest;
  char chunk[1024];
  DWORD got = 0;
  while (ReadFile(readEnd, chunk, sizeof chunk, &got, nullptr) && got != 0) rest.append(chunk, got);
  CloseHandle(readEnd);
  EXPECT_EQ(rest, following);
}

// ---------------------------------------------------------------- the slot

TEST_F(SystemFile, OnlyTheLow16BitsOfTheSlotAreTheHandle) {
  Block& block = NewBlock();
  HostFile file;
  const HFILE handle = _lcreat(file.Path(), 0);
  ASSERT_NE(handle, HFILE_ERROR);
  ASSERT_EQ(SlotOf(handle) >> 16, 0u) << "the host's handles fit in 16 bits";
  write(SlotOf(handle) | 0xBEEF0000u, block.Data());
  EXPECT_EQ(PositionOf(handle), 9);
  _lclose(handle);
  EXPECT_EQ(file.Contents(), "2\r\n0\r\n1\r\n");

  const HFILE again = _lopen(file.Path(), OF_READ);
  Block& other = NewBlock();
  ReadSection(other, "1\r\nZ\r\n");
  read(SlotOf(again) | 0x12340000u, other.Data());
  EXPECT_EQ(PositionOf(again), 9);
  _lclose(again);
  EXPECT_EQ(other.User().Count, 2);
}

TEST_F(SystemFile, NoInstanceTouchesNoFile) {
  HostFile file;
  file.Fill("2\r\nA\r\nB\r\n");
  const HFILE handle = _lopen(file.Path(), OF_READWRITE);
  ASSERT_NE(handle, HFILE_ERROR);
  std::vector<unsigned char> noInstance(kHostRecordSize, 0);
  read(SlotOf(handle), noInstance.data());
  read(SlotOf(handle), nullptr);
  write(SlotOf(handle), noInstance.data());
  write(SlotOf(handle), nullptr);
  EXPECT_EQ(PositionOf(handle), 0);
  _lclose(handle);
  EXPECT_EQ(file.Contents(), "2\r\nA\r\nB\r\n");
}

TEST_F(SystemFile, NumberOfLinesIsZero) {
  const auto lines = module.Entry<LinesFn>("NumberOfLinesInSystemFile");
  ASSERT_NE(lines, nullptr);
  EXPECT_EQ(lines(), 0);
}

}  // namespace
