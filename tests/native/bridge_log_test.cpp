// The bridge's log on a file system in memory: one stamped line per event,
// repeats and lines taking turns counted instead of written, the 1 MiB cap
// with NAME.old (and a move to it that fails, then works), the bounded
// queue, the write at unload, and where a LogFile setting puts the file.
#include "bridge_log.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <future>
#include <thread>
#include <string>
#include <vector>

namespace mb = ostrel::bridge;

namespace {

// Every stamp is "@n", n counting the calls: a line shows which event's
// moment it carries.
class MemoryFiles final : public mb::LogFileSystem {
 public:
  std::map<std::string, std::string> files;
  std::set<std::string> folders = {"", "C:\\host\\", "C:\\host\\logs\\"};
  bool replaceFails = false;
  // When set, Append waits until released: a writer held in the middle of
  // a line, as one the system ends there.
  std::promise<void>* holdAppend = nullptr;
  int stamps = 0;
  std::promise<void> entered;

  std::string Timestamp() override { return "@" + std::to_string(++stamps); }
  std::uint64_t SizeOf(const std::string& path) override {
    const auto found = files.find(path);
    return found == files.end() ? 0 : found->second.size();
  }
  bool Append(const std::string& path, const std::string& text) override {
    if (holdAppend != nullptr) {
      std::promise<void>* release = holdAppend;
      holdAppend = nullptr;
      entered.set_value();
      release->get_future().wait();
    }
    files[path] += text;
    return true;
  }
  bool Replace(const std::string& from, const std::string& to) override {
    if (replaceFails) return false;
    files[to] = files[from];
    files.erase(from);
    return true;
  }
  bool FolderExists(const std::string& path) override { return folders.count(path) != 0; }

  std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(files[path]);
    for (std::string line; std::getline(in, line);) {
      EXPECT_EQ(line.back(), '\r') << "lines end in CR LF";
      line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }
};

// A queue nobody writes until the test says so, and locks the test can say
// are held by a thread the system has ended.
class ManualSync final : public mb::LogSync {
 public:
  bool writingHeld = false;
  bool queueHeld = false;
  int wakes = 0;
  void Lock(mb::LogLock) noexcept override {}
  bool TryLock(mb::LogLock lock) noexcept override {
    return !(lock == mb::LogLock::Writing ? writingHeld : queueHeld);
  }
  void Unlock(mb::LogLock) noexcept override {}
  void Wake() noexcept override { ++wakes; }
};

constexpr const char* kPath = "C:\\host\\OSL_S7AG.log";

struct SequenceCase {
  const char* name;
  std::vector<const char*> events;  // then a flush
  std::vector<const char*> lines;
};

class LogSequences : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(LogSequences, BecomeTheseLines) {
  const SequenceCase& c = GetParam();
  MemoryFiles files;
  mb::BridgeLog log(files);
  log.Open(kPath);
  for (const char* event : c.events) log.Write(event);
  log.Flush();
  const std::vector<std::string> expected(c.lines.begin(), c.lines.end());
  EXPECT_EQ(files.Lines(kPath), expected);
}

const SequenceCase kSequences[] = {
    {"RepeatsCountedAndStampedWithTheLast",
     {"A", "A", "A", "B"},
     {"@1 A", "@3 (the line before came 2 more times)", "@4 B"}},
    {"OneRepeat", {"A", "A"}, {"@1 A", "@2 (the line before came 1 more time)"}},
    {"PairsTakingTurnsCounted",
     {"connected", "disconnected", "connected", "disconnected", "connected", "disconnected", "C"},
     {"@1 connected", "@2 disconnected", "@6 (the two lines before came 4 more times, taking turns)", "@7 C"}},
    {"TurnsEndingHalfwayThroughAPair",
     {"A", "B", "A", "B", "A", "C"},
     {"@1 A", "@2 B", "@5 (the two lines before came 3 more times, taking turns)", "@6 C"}},
    {"TurnsPendingAtTheFlush",
     {"A", "B", "A", "B"},
     {"@1 A", "@2 B", "@4 (the two lines before came 2 more times, taking turns)"}},
    {"OneTurnIsWrittenAsItself", {"A", "B", "A", "C"}, {"@1 A", "@2 B", "@3 A", "@4 C"}},
    {"OneTurnThenRepeats",
     {"A", "B", "A", "A", "A"},
     {"@1 A", "@2 B", "@3 A", "@5 (the line before came 2 more times)"}},
    {"NoTurnAgainstACountLine",
     {"A", "B", "B", "A", "B"},
     {"@1 A", "@2 B", "@3 (the line before came 1 more time)", "@4 A", "@5 B"}},
    {"ThreeInTurnAreAllWritten",
     {"A", "B", "C", "A", "B", "C"},
     {"@1 A", "@2 B", "@3 C", "@4 A", "@5 B", "@6 C"}},
};

INSTANTIATE_TEST_SUITE_P(BridgeLog, LogSequences, ::testing::ValuesIn(kSequences),
                         [](const ::testing::TestParamInfo<SequenceCase>& info) { return info.param.name; });

TEST(BridgeLog, AFlushEndsTheHistoryAndAnEmptyPathWritesNothing) {
  MemoryFiles files;
  mb::BridgeLog log(files);
  log.Open(kPath);
  log.Write("run ended");
  log.Flush();
  log.Write("run ended");  // the next run's news
  log.Open("");
  log.Write("connected");
  log.Flush();
  EXPECT_FALSE(log.IsOpen());
  EXPECT_EQ(files.Lines(kPath), (std::vector<std::string>{"@1 run ended", "@2 run ended"}));
  EXPECT_EQ(files.files.size(), 1u);
}

// Lines of about 1 KiB, three in turn so that none is counted, up to the cap.
constexpr std::size_t kEventBytes = 1000;
void FillToTheCap(mb::BridgeLog& log, MemoryFiles& files, const std::string& path) {
  const std::string event(kEventBytes, 'x');
  const std::size_t lineBytes = 8 + event.size() + 1 + 2;
  for (int k = 0; files.SizeOf(path) + lineBytes <= mb::kLogCapBytes; ++k) log.Write(event + std::to_string(k % 3));
}

TEST(BridgeLog, AFullFileBecomesTheOldOneAndANewOneBegins) {
  MemoryFiles files;
  mb::BridgeLog log(files);
  log.Open(kPath);
  files.files[std::string(kPath) + ".old"] = "an older log";
  FillToTheCap(log, files, kPath);
  EXPECT_EQ(files.files[std::string(kPath) + ".old"], "an older log") << "no rotation before the cap";
  const std::uint64_t before = files.SizeOf(kPath);
  EXPECT_LE(before, mb::kLogCapBytes);
  log.Write(std::string(kEventBytes, 'y'));
  EXPECT_EQ(files.SizeOf(std::string(kPath) + ".old"), before) << "the full file replaced the older one";
  EXPECT_EQ(files.Lines(kPath), (std::vector<std::string>{"@" + std::to_string(files.stamps) + " " + std::string(kEventBytes, 'y')}));
}

// Another program holds NAME.old open: the log says so once, stays within
// its cap and writes nothing more; once the move works, the new file says
// how many lines were lost.
TEST(BridgeLog, AFailedMoveIsSaidOnceAndWritingPausesUntilAMoveWorks) {
  MemoryFiles files;
  mb::BridgeLog log(files);
  log.Open(kPath);
  files.files[kPath] = std::string(mb::kLogCapBytes - 500, 'z');
  files.replaceFails = true;
  log.Write(std::string(kEventBytes, 'y'));
  for (int k = 0; k < 50; ++k) log.Write("event " + std::to_string(k));  // short enough to fit
  const std::string full = files.files[kPath];
  EXPECT_LE(full.size(), mb::kLogCapBytes);
  const std::string notice = "the log is full and cannot become OSL_S7AG.log.old";
  ASSERT_NE(full.find(notice), std::string::npos) << full.substr(full.size() - 300);
  EXPECT_EQ(full.find(notice), full.rfind(notice)) << "said once";
  EXPECT_EQ(full.find("event "), std::string::npos) << "nothing written while paused";

  files.replaceFails = false;
  log.Write("after");
  EXPECT_EQ(files.files[std::string(kPath) + ".old"], full);
  const std::string stamp = "@" + std::to_string(files.stamps);
  EXPECT_EQ(files.Lines(kPath),
            (std::vector<std::string>{stamp + " (51 lines were not written while the full log could not become OSL_S7AG.log.old)",
                                      stamp + " after"}));
}

TEST(BridgeLog, ANoticeThatDoesNotFitIsNotWritten) {
  MemoryFiles files;
  mb::BridgeLog log(files);
  log.Open(kPath);
  files.files[kPath] = std::string(mb::kLogCapBytes - 20, 'z');
  files.replaceFails = true;
  log.Write("one line too many");
  EXPECT_EQ(files.SizeOf(kPath), mb::kLogCapBytes - 20);
}

// Events that find the queue full are counted; the count takes their place.
TEST(BridgeLog, EventsBeyondTheQueueAreCountedInTheirPlace) {
  MemoryFiles files;
  ManualSync sync;
  mb::BridgeLog log(files, sync);
  log.Open(kPath);
  const int extra = 44;
  for (int k = 0; k < static_cast<int>(mb::kLogQueueEvents) + extra; ++k) log.Write("event " + std::to_string(k));
  EXPECT_TRUE(log.WriteQueued());
  log.Write("later");
  EXPECT_TRUE(log.WriteQueued());
  EXPECT_FALSE(log.WriteQueued());
  const std::vector<std::string> lines = files.Lines(kPath);
  ASSERT_EQ(lines.size(), mb::kLogQueueEvents + 2);
  EXPECT_EQ(lines[mb::kLogQueueEvents - 1], "@256 event 255");
  const std::string stamp = "@" + std::to_string(files.stamps);
  EXPECT_EQ(lines[mb::kLogQueueEvents], stamp + " (44 events were not logged: they came faster than the log could write them)");
  EXPECT_EQ(lines.back(), stamp + " later");
  EXPECT_GE(sync.wakes, 1);
}

// At unload or process exit: what is queued and what is pending, at once;
// also when the system ended the writer in the middle of writing (the
// writing lock left held), but nothing when the queue's lock was left held.
TEST(BridgeLog, EverythingIsWrittenWhenTheLibraryGoesUnlessTheQueuesLockIsHeld) {
  struct Case {
    bool writingHeld;
    bool queueHeld;
    bool written;
  };
  for (const Case& c : {Case{false, false, true}, Case{true, false, true}, Case{false, true, false}}) {
    MemoryFiles files;
    ManualSync sync;
    mb::BridgeLog log(files, sync);
    log.Open(kPath);
    log.Write("cannot connect");
    for (int k = 0; k < 3; ++k) log.Write("cannot connect");
    sync.writingHeld = c.writingHeld;
    sync.queueHeld = c.queueHeld;
    log.WriteAllNow();
    const std::vector<std::string> expected =
        c.written ? std::vector<std::string>{"@1 cannot connect", "@4 (the line before came 3 more times)"}
                  : std::vector<std::string>{};
    EXPECT_EQ(files.Lines(kPath), expected) << "writing held " << c.writingHeld << ", queue held " << c.queueHeld;
  }
}

// A writer that the system ends while it writes a record has not taken it
// off the queue: the record is written when the library goes.
TEST(BridgeLog, ARecordIsLeftQueuedUntilItIsWritten) {
  MemoryFiles files;
  ManualSync sync;
  mb::BridgeLog log(files, sync);
  log.Open(kPath);
  log.Write("first");
  EXPECT_TRUE(log.WriteQueued());
  log.Write("second");
  std::promise<void> release;
  files.holdAppend = &release;
  std::thread writer([&] { log.WriteQueued(); });
  files.entered.get_future().wait();  // the writer is in the middle of "second"
  EXPECT_TRUE(log.HasQueued()) << "taken off before it was written";
  sync.writingHeld = true;  // as the ended writer leaves it
  log.WriteAllNow();
  EXPECT_EQ(files.Lines(kPath), (std::vector<std::string>{"@1 first", "@2 second"}));
  release.set_value();
  writer.join();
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

// A folder that does not exist falls back to the library's, with the reason.
TEST(BridgeLog, ALogInAMissingFolderFallsBackBesideTheLibrary) {
  MemoryFiles files;
  const struct {
    const char* setting;
    const char* path;
    const char* complaint;
  } cases[] = {
      {"logs\\bridge.log", "C:\\host\\logs\\bridge.log", ""},
      {"missing\\bridge.log", "C:\\host\\OSL_S7AG.log", "is in a folder that does not exist"},
      {"D:\\plant\\bridge.log", "C:\\host\\OSL_S7AG.log", "is in a folder that does not exist"},
      {"NUL", "C:\\host\\OSL_S7AG.log", "names a device, not a file"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    std::string complaint;
    EXPECT_EQ(mb::LogPathIn(files, c.setting, "C:\\host\\", "OSL_S7AG.log", complaint), c.path) << c.setting;
    EXPECT_EQ(complaint, c.complaint) << c.setting;
  }
}

}  // namespace
