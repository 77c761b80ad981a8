// The bridge's log on a file system in memory: one timestamped line per
// event, repeats counted instead of written, the 1 MiB cap with NAME.old,
// and where a LogFile setting puts the file.
#include "bridge_log.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace mb = ostrel::bridge;

namespace {

class MemoryFiles final : public mb::LogFileSystem {
 public:
  std::map<std::string, std::string> files;
  int appends = 0;

  std::string Timestamp() override { return "2026-01-02 03:04:05.678"; }
  std::uint64_t SizeOf(const std::string& path) override {
    const auto found = files.find(path);
    return found == files.end() ? 0 : found->second.size();
  }
  bool Append(const std::string& path, const std::string& text) override {
    ++appends;
    files[path] += text;
    return true;
  }
  bool Replace(const std::string& from, const std::string& to) override {
    files[to] = files[from];
    files.erase(from);
    return true;
  }
};

TEST(BridgeLog, WritesOneTimestampedLinePerEventAndCountsRepeats) {
  MemoryFiles files;
  mb::BridgeLog log(files);
  log.Open("C:\\plc\\OSL_S7AG.log");
  log.Write("connected to 10.0.0.5:502");
  for (int i = 0; i < 4; ++i) log.Write("cannot connect to 10.0.0.5:502: refused");
  EXPECT_EQ(files.appends, 2) << "repeats are only counted until a different event comes";
  log.Write("connected to 10.0.0.5:502");
  log.Write("connected to 10.0.0.5:502");
  log.Flush();
  EXPECT_EQ(files.files["C:\\plc\\OSL_S7AG.log"],
            "2026-01-02 03:04:05.678 connected to 10.0.0.5:502\r\n"
            "2026-01-02 03:04:05.678 cannot connect to 10.0.0.5:502: refused\r\n"
            "2026-01-02 03:04:05.678 (the line before came 3 more times)\r\n"
            "2026-01-02 03:04:05.678 connected to 10.0.0.5:502\r\n"
            "2026-01-02 03:04:05.678 (the line before came 1 more time)\r\n");
}

TEST(BridgeLog, AnEmptyPathWritesNothing) {
  MemoryFiles files;
  mb::BridgeLog log(files);
  log.Open("");
  log.Write("connected");
  log.Flush();
  EXPECT_TRUE(files.files.empty());
  EXPECT_FALSE(log.IsOpen());
}

TEST(BridgeLog, AFullFileBecomesTheOldOneAndANewOneBegins) {
  MemoryFiles files;
  mb::BridgeLog log(files);
  const std::string path = "plc.log";
  log.Open(path);
  files.files["plc.log.old"] = "an older log";
  // Lines of 1000 characters plus the stamp, alternating so none is a repeat.
  const std::string event(1000, 'x');
  const std::size_t lineSize = 24 + event.size() + 1 + 2;
  for (int k = 0; files.SizeOf(path) + lineSize <= mb::kLogCapBytes; ++k) log.Write(event + std::to_string(k % 2));
  EXPECT_EQ(files.files["plc.log.old"], "an older log") << "no rotation before the cap";
  const std::uint64_t before = files.SizeOf(path);
  EXPECT_LE(before, mb::kLogCapBytes);
  log.Write("the line that does not fit");
  EXPECT_EQ(files.SizeOf("plc.log.old"), before) << "the full file replaced the older one";
  EXPECT_EQ(files.files[path], "2026-01-02 03:04:05.678 the line that does not fit\r\n");
}

struct PathCase {
  const char* setting;
  const char* path;      // where the log goes
  bool complaint;        // the setting was refused
};

class LogPaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(LogPaths, StayPlainFilePaths) {
  const PathCase& c = GetParam();
  std::string complaint;
  EXPECT_EQ(mb::LogPathFor(c.setting, "C:\\host\\", "OSL_S7AG.log", complaint), c.path) << c.setting;
  EXPECT_EQ(!complaint.empty(), c.complaint) << c.setting;
}

const PathCase kPathCases[] = {
    {"", "", false},
    {"OSL_S7AG.log", "C:\\host\\OSL_S7AG.log", false},
    {"logs\\bridge.log", "C:\\host\\logs\\bridge.log", false},
    {"D:\\plant\\bridge.log", "D:\\plant\\bridge.log", false},
    {"\\\\server\\share\\bridge.log", "\\\\server\\share\\bridge.log", false},
    {"\\\\.\\pipe\\bridge", "C:\\host\\OSL_S7AG.log", true},
    {"\\\\?\\C:\\bridge.log", "C:\\host\\OSL_S7AG.log", true},
    {"| del *.*", "C:\\host\\OSL_S7AG.log", true},
    {"bridge.log > nul", "C:\\host\\OSL_S7AG.log", true},
    {"NUL", "C:\\host\\OSL_S7AG.log", true},
    {"logs\\com1.log", "C:\\host\\OSL_S7AG.log", true},
    {"C:bridge.log", "C:\\host\\OSL_S7AG.log", true},
    {"a:b.log", "C:\\host\\OSL_S7AG.log", true},
    {"logs\\", "C:\\host\\OSL_S7AG.log", true},
    {"bridge\n.log", "C:\\host\\OSL_S7AG.log", true},
};

INSTANTIATE_TEST_SUITE_P(BridgeLog, LogPaths, ::testing::ValuesIn(kPathCases));

}  // namespace
