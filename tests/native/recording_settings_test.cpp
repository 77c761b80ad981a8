// [Bridge]'s recording and replay keys as the bridge reads them, and the
// bytes a recording of the settings covers: every area and status record.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "bridge_settings.h"

namespace mb = ostrel::bridge;

namespace {

mb::BridgeSettings Read(const std::string& text) { return mb::ReadBridgeSettings(mb::IniText(text), "x.ini"); }

bool Noted(const mb::BridgeSettings& settings, const std::string& line) {
  const std::vector<std::string>& lines = settings.Notes.Lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(RecordingSettings, DefaultsWithoutTheKeys) {
  const mb::BridgeSettings s = Read("[Bridge]\n");
  EXPECT_EQ(s.Recording.Record, "");
  EXPECT_EQ(s.Recording.QueueMiB, 16u);
  EXPECT_EQ(s.Recording.MaxMiB, 1024u);
  EXPECT_EQ(s.Recording.Clock, mb::ReplayClock::Calls);
  EXPECT_EQ(s.Mode, mb::PollMode::Cyclic);
}

TEST(RecordingSettings, EveryKeyTaken) {
  const mb::BridgeSettings s = Read(
      "[Bridge]\nRecord=plant.rec\nRecordQueueMiB=4\nRecordMaxMiB=$100\nMode=replay\nReplayFile=C:\\desk\\plant.rec\n"
      "ReplayClock=time\n");
  EXPECT_EQ(s.Recording.Record, "plant.rec");
  EXPECT_EQ(s.Recording.QueueMiB, 4u);
  EXPECT_EQ(s.Recording.MaxMiB, 256u);
  EXPECT_EQ(s.Mode, mb::PollMode::Replay);
  EXPECT_EQ(s.Recording.ReplayFile, "C:\\desk\\plant.rec");
  EXPECT_EQ(s.Recording.Clock, mb::ReplayClock::Time);
  EXPECT_TRUE(s.Notes.Lines().empty()) << s.Notes.Lines().front();
  EXPECT_NE(s.Describe().find("Mode=Replay"), std::string::npos) << "a changed key is a changed setting";
  EXPECT_NE(s.Describe().find("Record=plant.rec"), std::string::npos);
}

TEST(RecordingSettings, ValuesOutsideTheirRangesFallBackAndAreNoted) {
  const mb::BridgeSettings s = Read("[Bridge]\nRecordQueueMiB=0\nRecordMaxMiB=x\nReplayClock=Wall\n");
  EXPECT_EQ(s.Recording.QueueMiB, 16u);
  EXPECT_EQ(s.Recording.MaxMiB, 1024u);
  EXPECT_EQ(s.Recording.Clock, mb::ReplayClock::Calls);
  EXPECT_TRUE(Noted(s, "[Bridge] RecordQueueMiB=0 (line 2) not used: 16 (takes 1..256) in effect")) << s.Notes.Lines().size();
  EXPECT_TRUE(Noted(s, "[Bridge] ReplayClock=Wall (line 4) not used: Calls (takes Calls or Time) in effect"));
}

TEST(RecordingSettings, TheFilledRangesAreEveryAreaAndStatusRecordJoined) {
  const mb::BridgeSettings s = Read(
      "[PLC1]\nStatusOffset=1000\n[PLC2]\nStatusOffset=1016\n"
      "[Area1]\nTable=Holding\nFirst=0\nCount=10\nImageOffset=0\n"
      "[Area2]\nPLC=2\nTable=Holding\nFirst=0\nCount=5\nImageOffset=20\n");
  const std::vector<mb::ByteRange> expected = {{0, 30}, {1000, 32}};
  EXPECT_EQ(mb::FilledRanges(mb::FilledSpans(s)), expected);
}

}  // namespace
