// The bridge's log on a file system in memory: one stamped line per event,
// repeats and lines taking turns counted instead of written, each PLC's
// apart from the others', the 1 MiB cap with NAME.old (and a move to it that
// fails, then works), every new file headed by the settings in effect, the
// bounded queue, the write at unload, and where a LogFile setting puts the
// file.
#include "bridge_log.h"

#include <gtest/gtest.h>

#include "link_events.h"
#include "run_log.h"

#include <cctype>
#include <map>
#include <memory>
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

// The log's Open takes stamp @1, so the first event is @2; the flush at the
// end takes the stamp after the last event's.
const SequenceCase kSequences[] = {
    {"RepeatsCountedAndTheCountStampedWhenWritten",
     {"A", "A", "A", "B"},
     {"@2 A", "@5 (the line \"A\" came 2 more times, the last at @4)", "@5 B"}},
    {"OneRepeat", {"A", "A"}, {"@2 A", "@4 (the line \"A\" came 1 more time, the last at @3)"}},
    {"PairsTakingTurnsCountedWithTheLineTheyEndedWith",
     {"connected", "disconnected", "connected", "disconnected", "connected", "disconnected", "C"},
     {"@2 connected", "@3 disconnected",
      "@8 (the lines \"connected\" and \"disconnected\" came 4 more times, taking turns; the last, at @7, was "
      "\"disconnected\")",
      "@8 C"}},
    {"TurnsEndingHalfwayThroughAPair",
     {"A", "B", "A", "B", "A", "C"},
     {"@2 A", "@3 B", "@7 (the lines \"A\" and \"B\" came 3 more times, taking turns; the last, at @6, was \"A\")",
      "@7 C"}},
    {"TurnsPendingAtTheFlush",
     {"A", "B", "A", "B"},
     {"@2 A", "@3 B", "@6 (the lines \"A\" and \"B\" came 2 more times, taking turns; the last, at @5, was \"B\")"}},
    {"OneTurnIsWrittenAsItself", {"A", "B", "A", "C"}, {"@2 A", "@3 B", "@4 A", "@5 C"}},
    {"OneTurnThenRepeats",
     {"A", "B", "A", "A", "A"},
     {"@2 A", "@3 B", "@4 A", "@7 (the line \"A\" came 2 more times, the last at @6)"}},
    {"NoTurnAgainstACountLine",
     {"A", "B", "B", "A", "B"},
     {"@2 A", "@3 B", "@5 (the line \"B\" came 1 more time, the last at @4)", "@5 A", "@6 B"}},
    {"ThreeInTurnAreAllWritten",
     {"A", "B", "C", "A", "B", "C"},
     {"@2 A", "@3 B", "@4 C", "@5 A", "@6 B", "@7 C"}},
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
  EXPECT_EQ(files.Lines(kPath), (std::vector<std::string>{"@2 run ended", "@4 run ended"}));
  EXPECT_EQ(files.files.size(), 1u);
}

// Lines of about 1 KiB, three in turn so that none is counted, up to the
// cap less the room kept for the notice.
constexpr std::size_t kEventBytes = 1000;
void FillToTheCap(mb::BridgeLog& log, MemoryFiles& files, const std::string& path) {
  const std::string event(kEventBytes, 'x');
  const std::size_t lineBytes = 8 + event.size() + 1 + 2;
  for (int k = 0; files.SizeOf(path) + lineBytes + mb::kLogNoticeRoomBytes <= mb::kLogCapBytes; ++k)
    log.Write(event + std::to_string(k % 3));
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

// The notice goes in the room kept for it, however little the last line
// left; a file someone else filled to the brim gets it too.
TEST(BridgeLog, TheFullNoticeIsAlwaysWritten) {
  for (const bool filledByOthers : {false, true}) {
    SCOPED_TRACE(filledByOthers ? "filled by another program" : "filled by the log's own lines");
    MemoryFiles files;
    mb::BridgeLog log(files);
    log.Open(kPath);
    if (filledByOthers) files.files[kPath] = std::string(mb::kLogCapBytes - 20, 'z');
    else FillToTheCap(log, files, kPath);
    files.replaceFails = true;
    const std::uint64_t before = files.SizeOf(kPath);
    log.Write(std::string(kEventBytes, 'y'));
    const std::string& text = files.files[kPath];
    EXPECT_NE(text.find("the log is full and cannot become OSL_S7AG.log.old", before), std::string::npos);
    if (!filledByOthers) {
      EXPECT_LE(text.size(), mb::kLogCapBytes);
    }
    EXPECT_EQ(text.find('y'), std::string::npos) << "the line itself is not written";
  }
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
  EXPECT_EQ(lines[mb::kLogQueueEvents - 1], "@257 event 255");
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
        c.written ? std::vector<std::string>{"@2 cannot connect", "@" + std::to_string(files.stamps) +
                                                                      " (the line \"cannot connect\" came 3 more "
                                                                      "times, the last at @5)"}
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
  EXPECT_EQ(files.Lines(kPath), (std::vector<std::string>{"@2 first", "@3 second"}));
  release.set_value();
  writer.join();
}

// A file's lines without their stamps, those of one source alone when it is given.
std::vector<std::string> Texts(const std::vector<std::string>& lines, const std::string& source = "") {
  std::vector<std::string> texts;
  for (const std::string& line : lines) {
    const std::string text = line.substr(line.find(' ') + 1);
    if (source.empty() || text.rfind(source + ": ", 0) == 0) texts.push_back(text);
  }
  return texts;
}

// " at @12" becomes " at T".
std::string WithoutMoments(std::string line) {
  for (std::size_t at = line.find(" at @"); at != std::string::npos; at = line.find(" at @", at + 1)) {
    std::size_t end = at + 5;
    while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) ++end;
    line.replace(at, end - at, " at T");
  }
  return line;
}

// Eight PLCs polled side by side, three of them failing in their own ways,
// their lines interleaved as the poll threads write them: each failing
// PLC's repeats are counted, the count says how its link ended, and its
// closing totals match its lines.
TEST(BridgeLog, EightPlcsThreeFailingEachFailingPlcsRepeatsAreCounted) {
  std::string ini;
  for (int n = 1; n <= 8; ++n)
    ini += "[PLC" + std::to_string(n) + "]\nHost=10.0.0." + std::to_string(n) + "\nFirstRegister=" + std::to_string(100 * n) +
           "\nRegisterCount=10\n";
  const mb::BridgeSettings settings = mb::ReadBridgeSettings(mb::IniText(ini), "C:\\host\\OSL_S7AG.ini");
  ASSERT_EQ(settings.Plcs.size(), 8u);
  MemoryFiles files;
  mb::BridgeLog log(files);
  log.Open(kPath);
  mb::LogBridgeStart(log, settings, "C:\\host\\", "");
  std::vector<std::unique_ptr<mb::LinkEvents>> events;
  for (const mb::PlcSettings& plc : settings.Plcs) {
    mb::LogPlcStart(log, plc, mb::PollMode::Cyclic);
    events.push_back(std::make_unique<mb::LinkEvents>(log, plc));
  }
  mb::CycleOutcome connected;
  connected.Result = mb::CycleOutcome::Kind::Complete;
  connected.Connected = true;
  mb::CycleOutcome timeout;
  timeout.Result = mb::CycleOutcome::Kind::Failed;
  timeout.Failure = mb::LinkFailure::Timeout;
  mb::CycleOutcome closed = timeout;
  closed.Failure = mb::LinkFailure::Closed;
  constexpr int kRounds = 30;
  for (int round = 0; round < kRounds; ++round) {
    for (std::size_t k = 0; k < events.size(); ++k) {
      switch (k + 1) {
        case 3: events[k]->Note(timeout); break;    // never answers
        case 5:                                     // takes the connection and drops it at once
          events[k]->Note(connected);
          events[k]->Note(closed);
          break;
        case 8: events[k]->Note(closed); break;     // refuses the connection
        default:
          if (round == 0) events[k]->Note(connected);
      }
    }
  }
  for (const auto& plc : events) plc->Ended("the run ended", mb::PollTotals{}, 0);
  std::vector<std::string> lines = files.Lines(kPath);
  EXPECT_LE(lines.size(), 2u + 8u + 8u + 8u + 3u * 2u) << "the settings, a line or two per PLC, the counts";
  // When the last repeat came is another test's concern.
  for (std::string& line : lines) line = WithoutMoments(line);
  EXPECT_EQ(Texts(lines, "PLC3 10.0.0.3:1502"),
            (std::vector<std::string>{
                "PLC3 10.0.0.3:1502: run start: " + settings.Plcs[2].Describe(mb::PollMode::Cyclic),
                "PLC3 10.0.0.3:1502: cannot connect: no answer within TimeoutMs",
                "PLC3 10.0.0.3:1502: (the line \"cannot connect: no answer within TimeoutMs\" came 29 more times, the "
                "last at T)",
                "PLC3 10.0.0.3:1502: polling ends (the run ended): 0 cycles, 30 failures, 0 refused reads, "
                "0 connections in 0.0 s"}));
  const std::vector<std::string> five = Texts(lines, "PLC5 10.0.0.5:1502");
  ASSERT_EQ(five.size(), 5u) << ::testing::PrintToString(five);
  EXPECT_EQ(five[1], "PLC5 10.0.0.5:1502: connected");
  EXPECT_EQ(five[2], "PLC5 10.0.0.5:1502: disconnected: refused or closed by the server");
  EXPECT_EQ(five[3],
            "PLC5 10.0.0.5:1502: (the lines \"connected\" and \"disconnected: refused or closed by the server\" came 58 "
            "more times, taking turns; the last, at T, was \"disconnected: refused or closed by the server\")");
  EXPECT_NE(five[4].find(" 30 failures, 0 refused reads, 30 connections in "), std::string::npos)
      << "one for each line that showed one: " << five[4];
  const std::vector<std::string> eight = Texts(lines, "PLC8 10.0.0.8:1502");
  ASSERT_EQ(eight.size(), 4u);
  EXPECT_EQ(eight[2], "PLC8 10.0.0.8:1502: (the line \"cannot connect: refused or closed by the server\" came 29 more "
                      "times, the last at T)");
  for (const int healthy : {1, 2, 4, 6, 7}) {
    const std::string name = settings.Plcs[static_cast<std::size_t>(healthy - 1)].Name();
    const std::vector<std::string> own = Texts(lines, name);
    ASSERT_EQ(own.size(), 3u) << name;
    EXPECT_EQ(own[1], name + ": connected");
    EXPECT_EQ(own[2], name + ": disconnected, polling ends (the run ended): 0 cycles, 0 failures, 0 refused reads, "
                             "1 connection in 0.0 s");
  }
}

// A new run opens the same file again: a PLC polled on keeps counting, one
// that starts anew (its run start line) begins its lines afresh.
TEST(BridgeLog, APlcsRunStartBeginsItsLinesAfreshAndARunOfTheSameFileDoesNot) {
  const mb::BridgeSettings settings = mb::ReadBridgeSettings(mb::IniText("[PLC1]\n[PLC2]\nFirstRegister=200\n"), "x.ini");
  const mb::PlcSettings& kept = settings.Plcs[0];
  const mb::PlcSettings& restarted = settings.Plcs[1];
  MemoryFiles files;
  mb::BridgeLog log(files);
  log.Open(kPath);
  for (const mb::PlcSettings* plc : {&kept, &restarted}) {
    mb::LogPlcStart(log, *plc, mb::PollMode::Step);
    log.WriteFrom(plc->Name(), "cannot connect: refused or closed by the server");
    log.WriteFrom(plc->Name(), "cannot connect: refused or closed by the server");
  }
  log.Open(kPath);
  mb::LogPlcStart(log, restarted, mb::PollMode::Step);
  for (const mb::PlcSettings* plc : {&kept, &restarted})
    log.WriteFrom(plc->Name(), "cannot connect: refused or closed by the server");
  log.Flush();
  std::vector<std::string> lines = files.Lines(kPath);
  for (std::string& line : lines) line = WithoutMoments(line);
  EXPECT_EQ(Texts(lines, kept.Name()),
            (std::vector<std::string>{kept.Name() + ": run start: " + kept.Describe(mb::PollMode::Step),
                                      kept.Name() + ": cannot connect: refused or closed by the server",
                                      kept.Name() + ": (the line \"cannot connect: refused or closed by the server\" "
                                                    "came 2 more times, the last at T)"}));
  const std::string runStart = restarted.Name() + ": run start: " + restarted.Describe(mb::PollMode::Step);
  EXPECT_EQ(Texts(lines, restarted.Name()),
            (std::vector<std::string>{runStart, restarted.Name() + ": cannot connect: refused or closed by the server",
                                      restarted.Name() + ": (the line \"cannot connect: refused or closed by the server\" "
                                                         "came 1 more time, the last at T)",
                                      runStart, restarted.Name() + ": cannot connect: refused or closed by the server"}));
}

// Writes one PLC's lines, none a repeat, until the file has moved to NAME.old.
void WriteUntilTheFileMoves(mb::BridgeLog& log, MemoryFiles& files, const std::string& source) {
  const std::string old = std::string(kPath) + ".old";
  const std::string before = files.files.count(old) != 0 ? files.files[old] : std::string();
  for (int k = 0; files.files[old] == before; ++k) log.WriteFrom(source, std::string(kEventBytes, 'x') + std::to_string(k));
}

// A new file, whether the full one moved or the user deleted it, begins with
// the settings in effect: the bridge's as the last run logged them, and each
// PLC's as its poller last started, none of a PLC no longer polled.
TEST(BridgeLog, ANewFileBeginsWithTheSettingsInEffect) {
  const std::string plcs = "[PLC1]\nHost=10.0.0.1\n[PLC2]\nHost=10.0.0.2\nFirstRegister=200\n";
  const mb::BridgeSettings first = mb::ReadBridgeSettings(
      mb::IniText(plcs + "[PLC3]\nHost=10.0.0.3\nFirstRegister=400\nPrt=1\n"), "C:\\host\\OSL_S7AG.ini");
  const mb::BridgeSettings changed =
      mb::ReadBridgeSettings(mb::IniText(plcs + "CycleMs=50\n"), "C:\\host\\OSL_S7AG.ini");
  MemoryFiles files;
  mb::BridgeLog log(files);
  log.Open(kPath);
  mb::LogBridgeStart(log, first, "C:\\host\\", "");
  for (const mb::PlcSettings& plc : first.Plcs) mb::LogPlcStart(log, plc, mb::PollMode::Cyclic);
  const std::vector<std::string> started = Texts(files.Lines(kPath));
  ASSERT_GE(started.size(), 3u);
  const std::vector<std::string> bridgeLines(started.begin(), started.begin() + 3);
  ASSERT_EQ(bridgeLines, (std::vector<std::string>{"settings from C:\\host\\OSL_S7AG.ini",
                                                   "bridge: Mode=Cyclic IdleStopMs=60000, 3 PLCs",
                                                   "[PLC3] Prt=1 (line 9) not taken: no such key; did you mean Port?"}));
  const std::string plc1 = first.Plcs[0].Name();
  const std::string firstLine = files.Lines(kPath)[0];
  WriteUntilTheFileMoves(log, files, plc1);
  std::vector<std::string> head = Texts(files.Lines(kPath));
  ASSERT_GE(head.size(), 8u);
  const std::vector<std::string> expected = {
      bridgeLines[0], bridgeLines[1], bridgeLines[2],
      plc1 + ": run start: " + first.Plcs[0].Describe(mb::PollMode::Cyclic),
      first.Plcs[1].Name() + ": run start: " + first.Plcs[1].Describe(mb::PollMode::Cyclic),
      first.Plcs[2].Name() + ": run start: " + first.Plcs[2].Describe(mb::PollMode::Cyclic),
      "(the settings in effect, as logged at the times shown; the lines before this file are in OSL_S7AG.log.old)"};
  EXPECT_EQ(std::vector<std::string>(head.begin(), head.begin() + 7), expected);
  EXPECT_EQ(head[7].rfind(plc1 + ": xxx", 0), 0u) << "then the line that did not fit";
  EXPECT_EQ(files.Lines(kPath)[0], firstLine) << "each with the stamp it was logged at";

  // The next run: PLC3 is gone, PLC2 restarts with its new settings; then
  // the user deletes the file.
  mb::LogBridgeStart(log, changed, "C:\\host\\", "");
  mb::LogPlcStart(log, changed.Plcs[1], mb::PollMode::Cyclic);
  files.files.erase(kPath);
  log.WriteFrom(plc1, "disconnected");
  head = Texts(files.Lines(kPath));
  const std::vector<std::string> afterDeletion = {
      "settings from C:\\host\\OSL_S7AG.ini", "bridge: Mode=Cyclic IdleStopMs=60000, 2 PLCs",
      plc1 + ": run start: " + first.Plcs[0].Describe(mb::PollMode::Cyclic),
      changed.Plcs[1].Name() + ": run start: " + changed.Plcs[1].Describe(mb::PollMode::Cyclic),
      "(the settings in effect, as logged at the times shown)", plc1 + ": disconnected"};
  EXPECT_EQ(head, afterDeletion);

  // LogFile names another file at the next run: the run's settings begin
  // it, and the pollers still running keep theirs in it.
  const std::string other = "C:\\host\\logs\\other.log";
  log.Open(other);
  mb::LogBridgeStart(log, changed, "C:\\host\\", "");
  const std::vector<std::string> otherHead = Texts(files.Lines(other));
  ASSERT_EQ(otherHead.size(), 5u) << ::testing::PrintToString(otherHead);
  EXPECT_EQ(otherHead[0], "settings from C:\\host\\OSL_S7AG.ini");
  EXPECT_EQ(otherHead[3], afterDeletion[3]) << "PLC2's poller runs on with these settings";
  EXPECT_EQ(otherHead[4], "(the settings in effect, as logged at the times shown)");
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
