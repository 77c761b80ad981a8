// blockhost watch's portable side: its command line, the PLCs and areas it
// takes from the bridge's ini, and the view it makes of the status records
// in an image.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "arguments.h"
#include "text_table.h"
#include "watch_view.h"

namespace {

using blockhost::WatchLayoutOf;
using blockhost::WatchView;

// Two PLCs: PLC1 with two areas and its record at 1000, PLC2 with one area
// and no record.
const char kIni[] =
    "[Bridge]\r\nLogFile=OSL_S7AG.log\r\n"
    "[PLC1]\r\nHost=127.0.0.1\r\nPort=1502\r\nStatusOffset=1000\r\n"
    "[Area1]\r\nTable=Holding\r\nFirst=0\r\nCount=16\r\nImageOffset=0\r\n"
    "[Area2]\r\nTable=Coils\r\nFirst=8\r\nCount=16\r\nImageOffset=300\r\n"
    "[PLC2]\r\nHost=10.0.0.5\r\nPort=502\r\nTimeoutMs=900\r\n"
    "[Area3]\r\nPLC=2\r\nTable=Input\r\nFirst=4\r\nCount=2\r\nImageOffset=400\r\n";

struct Record {
  std::uint16_t state = 1, age = 0, cycles = 0, failures = 0, code = 0, failure = 0, failedAreas = 0, cycleMs = 0;
};

void Put(std::vector<std::uint8_t>& image, std::size_t at, const Record& r) {
  const std::uint16_t words[] = {r.state, r.age, r.cycles, r.failures, r.code, r.failure, r.failedAreas, r.cycleMs};
  for (std::uint16_t word : words) {
    image[at++] = static_cast<std::uint8_t>(word >> 8);
    image[at++] = static_cast<std::uint8_t>(word);
  }
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(WatchArguments, TakesAnOptionalIniAndOnce) {
  auto parsed = blockhost::ParseArguments({"watch"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.arguments.command, blockhost::Command::kWatch);
  EXPECT_EQ(parsed.arguments.watchIni, "");
  EXPECT_FALSE(parsed.arguments.once);
  parsed = blockhost::ParseArguments({"watch", "--once", "..\\bridge\\OSL_S7AG.ini"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.arguments.watchIni, "..\\bridge\\OSL_S7AG.ini");
  EXPECT_TRUE(parsed.arguments.once);
  const struct {
    std::vector<std::string> words;
    const char* error;
  } kMistakes[] = {
      {{"watch", "a.ini", "b.ini"}, "watch: too many arguments"},
      {{"run", "x.dll", "m", "--steps", "1", "--once"}, "--once belongs to watch"},
      {{"watch", "--steps", "3"}, "--steps, --step-ms, --time, --image, --writes, --output-file and --plot belong to run"},
      {{"watch", "--ini", "a.ini"}, "--ini belongs to check and cert (watch takes the ini as its argument)"},
  };
  for (const auto& mistake : kMistakes) EXPECT_EQ(blockhost::ParseArguments(mistake.words).error, mistake.error);
}

TEST(WatchLayout, ThePlcsAndAreasAsTheBridgeReadsThem) {
  const blockhost::WatchLayout layout = WatchLayoutOf(kIni, "C:\\bridge\\OSL_S7AG.ini");
  EXPECT_EQ(layout.mode, "Cyclic");
  EXPECT_EQ(layout.longestTimeoutMs, 900u);
  ASSERT_EQ(layout.plcs.size(), 2u);
  EXPECT_EQ(layout.plcs[0].name, "PLC1 127.0.0.1:1502");
  EXPECT_EQ(layout.plcs[0].statusOffset, 1000);
  ASSERT_EQ(layout.plcs[0].areas.size(), 2u);
  EXPECT_EQ(layout.plcs[0].areas[1].section, "[Area2]");
  EXPECT_EQ(layout.plcs[0].areas[1].first, 300u);
  EXPECT_EQ(layout.plcs[0].areas[1].bytes, 2u) << "16 coils in two bytes";
  EXPECT_EQ(layout.plcs[1].statusOffset, -1);
  ASSERT_EQ(layout.plcs[1].areas.size(), 1u);
  EXPECT_EQ(layout.plcs[1].areas[0].first, 400u);
  EXPECT_EQ(layout.plcs[1].areas[0].bytes, 4u);
}

TEST(WatchView, ShowsTheRecordsWordsAndEachAreasLastRead) {
  WatchView view(WatchLayoutOf(kIni, "OSL_S7AG.ini"));
  std::vector<std::uint8_t> image(65536);
  Record record;
  record.age = 7;
  record.cycles = 32760;  // the count wraps at 32768 within the second
  record.cycleMs = 3;
  record.failures = 2;
  record.code = 0x8104;
  record.failure = 4;
  record.failedAreas = 0x2;
  Put(image, 1000, record);
  view.Sample(image.data(), 0);
  record.cycles = 92;  // 100 cycles later, a second on
  Put(image, 1000, record);
  view.Sample(image.data(), 1000);
  const std::string text = Joined(view.Lines());
  EXPECT_NE(text.find("PLC1 127.0.0.1:1502  current         3       7     100.0         2\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("PLC1  -32508 (0x8104)  an exception reply\n"), std::string::npos) << text;
  EXPECT_NE(text.find("PLC2 10.0.0.5:502    -               -       -         -         -\n"), std::string::npos)
      << "no record, no words" << text;
  for (const std::string& line : view.Lines()) EXPECT_LT(line.size(), 80u) << "an 80-column console shows it: " << line;
  EXPECT_NE(text.find("PLC1  [Area1]  Holding 0..15  0..31        ok"), std::string::npos) << text;
  EXPECT_NE(text.find("PLC1  [Area2]  Coils 8..23    300..301     failed"), std::string::npos) << text;
  EXPECT_NE(text.find("PLC2  [Area3]  Input 4..5     400..403     -"), std::string::npos) << "no record, no word" << text;
  EXPECT_NE(text.find("PLC2 10.0.0.5:502: no StatusOffset"), std::string::npos) << text;
  EXPECT_TRUE(view.AllHaveData()) << "PLC2 has no record to wait for";
}

TEST(WatchView, ANewViewHasNoRateAndAPlcWithoutDataIsWaitedFor) {
  WatchView view(WatchLayoutOf(kIni, "OSL_S7AG.ini"));
  std::vector<std::uint8_t> image(65536);
  Record record;
  record.state = 0;
  record.failure = 2;
  Put(image, 1000, record);
  view.Sample(image.data(), 0);
  view.Sample(image.data(), 200);  // too short a span for a rate
  const std::string text = Joined(view.Lines());
  EXPECT_NE(text.find("no data yet         0       0         -         0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("refused or closed by the server"), std::string::npos) << text;
  EXPECT_NE(text.find("[Area1]  Holding 0..15  0..31        not yet"), std::string::npos) << text;
  EXPECT_FALSE(view.AllHaveData());
}

TEST(WatchView, WordsTheBridgeHasNoNameForShowAsNumbers) {
  const struct {
    std::uint16_t word;
    const char* state;
    const char* failure;
  } kWords[] = {
      {0, "no data yet", "none"},
      {1, "current", "no answer within TimeoutMs"},
      {2, "stale", "refused or closed by the server"},
      {9, "state 9", "failure 9"},
  };
  for (const auto& w : kWords) {
    EXPECT_EQ(blockhost::StateText(w.word), w.state);
    EXPECT_EQ(blockhost::LastFailureText(w.word), w.failure);
  }
  EXPECT_EQ(blockhost::CodeText(2), "2 (0x0002)");
  EXPECT_EQ(blockhost::CodeText(0xFFFF), "-1 (0xFFFF)");
}

TEST(TextTable, ColumnsAsWideAsTheirWidestCell) {
  blockhost::TextTable table({{"name", blockhost::Align::kLeft}, {"n", blockhost::Align::kRight}, {"end", {}}});
  table.AddRow({"a", "100"});
  table.AddRow({"longer", "7", "x"});
  EXPECT_EQ(table.Lines(), (std::vector<std::string>{"name      n  end", "a       100", "longer    7  x"}));
}

}  // namespace
