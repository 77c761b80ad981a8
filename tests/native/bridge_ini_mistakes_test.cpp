// The mistakes users make in OSL_S7AG.ini, from the table blockhost check's
// Wine test reads too: the settings reader notes each one in exactly the
// findings the table gives, and the bridge's log writes each as it stands, so that
// the log and `blockhost check` say the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "bridge_settings.h"
#include "log_sink.h"
#include "run_log.h"

namespace mb = ostrel::bridge;

namespace {

struct Mistake {
  std::string name;
  std::string text;     // the file's text, CR LF lines
  std::vector<std::string> findings;
};

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, start)) {
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

std::vector<Mistake> ReadTable() {
  std::ifstream in(OSTREL_SOURCE_DIR "/host/blockhost/tests/data/ini_mistakes.txt");
  std::vector<Mistake> table;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> columns = Split(line, '\t');
    if (columns.size() < 3) continue;
    Mistake mistake{columns[0], {}, {}};
    if (columns[2] != "-") mistake.findings.assign(columns.begin() + 2, columns.end());
    for (const std::string& iniLine : Split(columns[1], '|')) mistake.text += iniLine + "\r\n";
    table.push_back(mistake);
  }
  return table;
}

class LinesSink final : public mb::LogSink {
 public:
  void Write(const std::string& line) override { lines.push_back(line); }
  void Flush() override {}
  std::vector<std::string> lines;
};

TEST(IniMistakes, EachGivesItsFindingsAndTheLogWritesThem) {
  const std::vector<Mistake> table = ReadTable();
  ASSERT_GE(table.size(), 20u) << "the table was not read";
  for (const Mistake& mistake : table) {
    const mb::BridgeSettings settings = mb::ReadBridgeSettings(mb::IniText(mistake.text), "OSL_S7AG.ini");
    EXPECT_EQ(settings.Notes.Lines(), mistake.findings) << mistake.name;
    LinesSink log;
    mb::LogBridgeStart(log, settings, "C:\\host\\", "");
    for (const std::string& finding : mistake.findings)
      EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), finding), log.lines.end()) << mistake.name;
  }
}

}  // namespace
