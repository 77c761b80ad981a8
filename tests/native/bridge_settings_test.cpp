// OSL_S7AG.ini's text as the bridge reads it: the old one-PLC file as it
// always read, [Bridge] and [PLC1]..[PLC8] with their areas, and a line in
// the log for every key that was not taken or whose value was not used.
#include "bridge_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "link_status.h"

namespace mb = ostrel::bridge;

namespace {

// Parses settings from a string in memory, so a case needs no file on disk. Notes count lines from
// 1 within that string, which is why the expected texts below can name a line exactly.
mb::BridgeSettings Read(const std::string& text) { return mb::ReadBridgeSettings(mb::IniText(text), "x.ini"); }

std::vector<mb::ImageSpan> Spans(const std::string& text) { return mb::FilledSpans(Read(text)); }

// Looks for a part of one note, so a case need not spell out the whole line. Further notes do not
// make it fail; a test that wants none checks that Lines() is empty.
bool Noted(const mb::BridgeSettings& settings, const std::string& part) {
  const std::vector<std::string>& lines = settings.Notes.Lines();
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// Serves as the failure message of the note checks, so that a mismatch shows what was really
// noted.
std::string AllNotes(const mb::BridgeSettings& settings) {
  std::string all;
  for (const std::string& line : settings.Notes.Lines()) all += line + "\n";
  return all;
}

// The text mixes a byte order mark, CRLF and LF line ends, blanks around a key and its value, and
// a quoted value; none of these may reach a name or value.
TEST(IniText, KeepsSectionsAndKeysInOrderAsTheProfileApiReadsThem) {
  const mb::IniText ini("\xEF\xBB\xBF; comment\r\n[modbus]\r\n  Host = plc.local \r\nPort=\"1502\"\r\nport=9\r\n"
                        "Mode=Step ; my mode\r\n[Area1]\nTable=Holding\n");
  ASSERT_EQ(ini.Sections().size(), 2u);
  // The section is written [modbus] and looked up as MODBUS: section names match in any case. So
  // do keys, or port=9 would be a fourth key instead of a repeat of Port.
  const mb::IniSection* modbus = ini.Find("MODBUS");
  ASSERT_NE(modbus, nullptr);
  // ASSERT rather than EXPECT, because the lines below index into the vector and must not run when
  // it is shorter.
  ASSERT_EQ(modbus->Keys.size(), 3u);
  EXPECT_EQ(modbus->Keys[0].Name, "Host");
  EXPECT_EQ(modbus->Keys[0].Value, "plc.local");
  EXPECT_EQ(modbus->Keys[1].Value, "1502") << "one pair of quotes dropped";
  EXPECT_EQ(modbus->Keys[2].Value, "Step ; my mode") << "a ; after a value is part of it";
  ASSERT_EQ(modbus->Repeated.size(), 1u);
  EXPECT_EQ(modbus->Repeated[0].Line, 5);
}

TEST(BridgeSettings, NoFileGivesOneModbusPlcOnTheLocalHostWithTheOldRange) {
  const mb::BridgeSettings s = Read("");
  EXPECT_EQ(s.Mode, mb::PollMode::Cyclic);
  EXPECT_EQ(s.LogFile, mb::kDefaultLogFileName);
  EXPECT_EQ(s.IdleStopMs, 60000u);
  ASSERT_EQ(s.Plcs.size(), 1u);
  const mb::PlcSettings& plc = s.Plcs[0];
  EXPECT_EQ(plc.Name(), "PLC1 127.0.0.1:1502");
  EXPECT_EQ(plc.TimeoutMs, 200u);
  EXPECT_EQ(plc.CycleMs, 10u);
  EXPECT_EQ(plc.MaxInFlight, 1u);
  EXPECT_EQ(plc.StatusOffset, -1);
  // A span gives its kind, the PLC's index, the area's index within that PLC, the first image byte
  // and the length in bytes. The default 100 registers from register 0 take two bytes each, hence
  // 200 bytes from byte 0.
  EXPECT_EQ(Spans(""), (std::vector<mb::ImageSpan>{{mb::ImageSpan::Kind::Area, 0, 0, 0, 200}}));
  EXPECT_TRUE(s.Notes.Lines().empty()) << AllNotes(s);
}

// The file of one PLC as it was written before [PLC1] existed reads as
// [PLC1] would: the same image bytes, the same keys in effect.
TEST(BridgeSettings, TheOldModbusSectionIsPlcOne) {
  // $64 is hexadecimal and reads as 100, as TimeoutMs=100 in the description below shows.
  const std::string keys =
      "Host=10.0.0.5\nPort=502\nUnitId=4\nTimeoutMs=$64\nReconnectMs=50\nReconnectMaxMs=400\nCycleMs=0\n"
      "StatusOffset=1000\nFirstRegister=20\nRegisterCount=30\n";
  const mb::BridgeSettings old = Read("[Modbus]\nMode=Step\nLogFile=x.log\n" + keys);
  const mb::BridgeSettings now = Read("[Bridge]\nMode=Step\nLogFile=x.log\n[PLC1]\n" + keys);
  EXPECT_EQ(old.Describe(), now.Describe());
  EXPECT_EQ(mb::FilledSpans(old), mb::FilledSpans(now));
  // A register's place in the image follows from its number: register 20 starts at byte 20 * 2 =
  // 40, and 30 registers fill 60 bytes. The status record is always 16 bytes, here at 1000..1015.
  EXPECT_EQ(mb::FilledSpans(old), (std::vector<mb::ImageSpan>{{mb::ImageSpan::Kind::Area, 0, 0, 40, 60},
                                                              {mb::ImageSpan::Kind::Status, 0, 0, 1000, 16}}));
  EXPECT_EQ(old.Mode, mb::PollMode::Step);
  EXPECT_EQ(old.LogFile, "x.log");
  EXPECT_EQ(old.Plcs[0].Describe(old.Mode),
            "Host=10.0.0.5 Port=502 Mode=Step CycleMs=0 TimeoutMs=100 ReconnectMs=50 ReconnectMaxMs=400 "
            "MaxInFlight=1 StatusOffset=1000 Protocol=ModbusTcp UnitId=4; Holding 20..49 at byte 40");
  EXPECT_TRUE(old.Notes.Lines().empty()) << AllNotes(old);
  EXPECT_TRUE(now.Notes.Lines().empty()) << AllNotes(now);
}

// One row of the table below. The name becomes part of the test's name, so it must be unique and
// hold only letters, digits and underscores.
struct NoteCase {
  const char* name;
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  const char* text;
  // cppcheck-suppress unusedStructMember ; read through GetParam()
  const char* note;  // a part of one of the notes
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of NoteCase. Without
// it a row would be printed as its raw bytes, which are pointers.
void PrintTo(const NoteCase& c, std::ostream* os) { *os << c.name; }

class KeysNotTaken : public ::testing::TestWithParam<NoteCase> {};

TEST_P(KeysNotTaken, AreNotedWithTheValueFoundAndTheDefaultUsed) {
  const mb::BridgeSettings s = Read(GetParam().text);
  EXPECT_TRUE(Noted(s, GetParam().note)) << AllNotes(s);
}

// Limits follow from the image's last byte, 65535: a 16-byte status record fits up to 65520, and
// 10 registers at 65530 would end at 65530 + 20 - 1 = 65549. All PLCs share one image, so overlaps
// count across them. An area gives way to a status record, and of two areas or two status records
// the later gives way: records at 100..115 and 108..123 share 108..115, so PLC2 goes without. An
// area with no PLC key belongs to PLC1.
const NoteCase kNoteCases[] = {
    {"PortOutOfRange", "[Modbus]\nPort=99999\n", "[Modbus] Port=99999 (line 2) not used: 1502 (takes 1..65535) in effect"},
    {"ACommentAfterAValue", "[Modbus]\nPort=1502 ; my plc\n",
     "[Modbus] Port=1502 ; my plc (line 2) not used: 1502 (takes 1..65535) in effect; a \";\" after a value is part of "
     "the value: a comment goes on a line of its own"},
    {"AMisspelledMode", "[Modbus]\nMode=Stepp\n", "[Modbus] Mode=Stepp (line 2) not used: Cyclic (takes Cyclic, Step or Replay) in effect"},
    {"AnUnknownKey", "[PLC1]\nHots=10.0.0.1\n", "[PLC1] Hots=10.0.0.1 (line 2) not taken: no such key; did you mean Host?"},
    {"ARepeatedKey", "[PLC1]\nPort=502\nPort=503\n", "[PLC1] Port=503 (line 3) not taken: the key is named earlier in the section (line 2, Port=502, is used)"},
    {"AnUnknownSection", "[Modbuss]\nHost=x\n", "section [Modbuss] not taken: no such section, so its keys are not read; did you mean [Modbus]?"},
    {"AKeyOutsideASection", "Host=x\n[PLC1]\n", "line 1 \"Host\" not taken"},
    {"TooManyInFlight", "[PLC1]\nMaxInFlight=17\n", "[PLC1] MaxInFlight=17 (line 2) not used: 1 (takes 1..16) in effect"},
    {"AStatusRecordPastTheImage", "[PLC1]\nStatusOffset=65530\n", "[PLC1] StatusOffset=65530 (line 2) not used: none (takes 0..65520) in effect"},
    {"AnUnknownProtocol", "[PLC2]\nProtocol=Profinet\n", "PLC2 left out: Protocol=Profinet is not known (known: ModbusTcp, S7, OpcUa)"},
    {"TheModbusModeBesideABridgeMode", "[Bridge]\nMode=Step\n[Modbus]\nMode=Cyclic\n",
     "[Modbus] Mode=Cyclic (line 4) not used: [Bridge] Mode=Step in effect"},
    {"TheModbusSectionBesidePlcOne", "[PLC1]\nHost=a\n[Modbus]\nHost=b\n", "[Modbus] Host=b (line 4) not taken: [PLC1] is PLC 1"},
    {"AnAreaOfAPlcNotConfigured", "[Area1]\nPLC=3\nTable=Holding\nFirst=0\nCount=1\nImageOffset=0\n",
     "left out [Area1]: PLC3 is not configured"},
    {"AnAreaOfAnUnknownTable", "[Area2]\nTable=Holdings\nFirst=0\nCount=1\nImageOffset=0\n",
     "PLC1 127.0.0.1:1502: left out [Area2]: Table=Holdings (takes Holding, Input, Coils or Discrete)"},
    {"AnAreaPastTheImage", "[Area1]\nTable=Holding\nFirst=0\nCount=10\nImageOffset=65530\n", "PLC1 127.0.0.1:1502: left out [Area1]: it needs image bytes 65530..65549, past the image end 65535"},
    {"AnAreaOnTheStatusRecord", "[PLC1]\nStatusOffset=10\n[Area1]\nTable=Holding\nFirst=0\nCount=10\nImageOffset=0\n",
     "PLC1 127.0.0.1:1502: left out [Area1] (image 0..19): it runs over PLC1's status record at 10..25"},
    {"AnAreaOnAnotherPlcsArea",
     "[PLC2]\n[Area1]\nTable=Holding\nFirst=0\nCount=10\nImageOffset=0\n[Area2]\nPLC=2\nTable=Input\nFirst=0\nCount=1\nImageOffset=18\n",
     "PLC2 127.0.0.1:1502: left out [Area2] (image 18..19): it overlaps [Area1] (image 0..19)"},
    {"TwoStatusRecordsOnOneAnother", "[PLC1]\nStatusOffset=100\n[PLC2]\nStatusOffset=108\n",
     "[PLC2] StatusOffset=108 (line 4) not used: none (its record at 108..123 overlaps PLC1's status record at 100..115) in effect"},
    {"ABadAreaUnit", "[Area1]\nTable=Holding\nFirst=0\nCount=1\nImageOffset=0\nUnitId=300\n",
     "[Area1] UnitId=300 (line 6) not used: 1 (takes 0..255) in effect"},
    {"ABadIdleStop", "[Bridge]\nIdleStopMs=-1\n", "[Bridge] IdleStopMs=-1 (line 2) not used: 60000 (takes 0..86400000) in effect"},
    {"TheOldRangeBesideAreas", "[Modbus]\nFirstRegister=5\n[Area1]\nTable=Holding\nFirst=0\nCount=1\nImageOffset=0\n",
     "[Modbus] FirstRegister=5 (line 2) not used: the [AreaN] sections of this PLC in effect"},
    {"TheOldRangeOutOfRange", "[PLC1]\nRegisterCount=0\n", "[PLC1] RegisterCount=0 (line 2) not used: 100 (takes 1..32768) in effect"},
};

// The last argument names each test after its row; without it they would carry only an index,
// which shifts when a row is inserted.
INSTANTIATE_TEST_SUITE_P(BridgeSettings, KeysNotTaken, ::testing::ValuesIn(kNoteCases),
                         [](const ::testing::TestParamInfo<NoteCase>& info) { return info.param.name; });

// Numbers may have gaps: PLC3 is the second entry in Plcs, and [Area5] is that PLC's second area.
// The status records at 1000..1015 and 1016..1031 touch without overlapping, which is allowed.
TEST(BridgeSettings, SeveralPlcsEachWithItsAreasAndStatusRecord) {
  const mb::BridgeSettings s = Read(
      "[Bridge]\nIdleStopMs=0\n"
      "[PLC1]\nHost=127.0.0.1\nPort=1502\nStatusOffset=1000\nMaxInFlight=16\n"
      "[PLC3]\nHost=10.0.0.3\nUnitId=7\nCycleMs=50\nStatusOffset=1016\n"
      "[Area1]\nTable=Holding\nFirst=0\nCount=10\nImageOffset=0\n"
      "[Area2]\nPLC=3\nTable=Coils\nFirst=0\nCount=16\nImageOffset=100\n"
      "[Area5]\nPLC=3\nTable=Input\nFirst=5\nCount=2\nImageOffset=200\nUnitId=9\n");
  // Zero lies within the range of IdleStopMs and is kept, not replaced by the default 60000.
  EXPECT_EQ(s.IdleStopMs, 0u);
  ASSERT_EQ(s.Plcs.size(), 2u);
  EXPECT_EQ(s.Plcs[0].Number, 1);
  EXPECT_EQ(s.Plcs[0].MaxInFlight, 16u);
  EXPECT_EQ(s.Plcs[1].Number, 3);
  EXPECT_EQ(s.Plcs[1].Name(), "PLC3 10.0.0.3:1502");
  // Only an area with a UnitId of its own names the unit; the coils are read with the PLC's UnitId
  // 7.
  EXPECT_EQ(s.Plcs[1].Describe(s.Mode),
            "Host=10.0.0.3 Port=1502 Mode=Cyclic CycleMs=50 TimeoutMs=200 ReconnectMs=200 ReconnectMaxMs=5000 "
            "MaxInFlight=1 StatusOffset=1016 Protocol=ModbusTcp UnitId=7; Coils 0..15 at byte 100; Input 5..6 of unit 9 at byte 200");
  using K = mb::ImageSpan::Kind;
  // Spans come PLC by PLC, each one's areas before its status record. Coils are packed eight to a
  // byte, so 16 of them fill 2 bytes, while 2 input registers fill 4.
  EXPECT_EQ(mb::FilledSpans(s), (std::vector<mb::ImageSpan>{{K::Area, 0, 0, 0, 20},
                                                            {K::Status, 0, 0, 1000, 16},
                                                            {K::Area, 1, 0, 100, 2},
                                                            {K::Area, 1, 1, 200, 4},
                                                            {K::Status, 1, 0, 1016, 16}}));
  EXPECT_TRUE(s.Notes.Lines().empty()) << AllNotes(s);
}

// The file users start from reads without a single complaint in the log.
TEST(BridgeSettings, TheShippedFileIsTakenWhole) {
  // Binary mode hands over the line ends as they are in the file, so the parser is tested on them
  // too.
  std::ifstream in(OSTREL_SHIPPED_INI, std::ios::binary);
  // Must stop the test here: a file that failed to open would give an empty text, which reads as
  // one default PLC without notes and would pass the checks below.
  ASSERT_TRUE(in) << OSTREL_SHIPPED_INI;
  // The extra parentheses around the first iterator keep this from being parsed as the declaration
  // of a function.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const mb::BridgeSettings s = Read(text);
  EXPECT_FALSE(s.Plcs.empty());
  EXPECT_TRUE(s.Notes.Lines().empty()) << AllNotes(s);
}

TEST(BridgeSettings, APlcHasAtMostSixteenAreas) {
  std::string text;
  // Each area holds one register, two bytes, at 2 * k, so [Area16] takes 32..33 and [Area17]
  // 34..35. With no overlap, the limit on areas is the only ground for leaving one out.
  for (int k = 1; k <= 17; ++k)
    text += "[Area" + std::to_string(k) + "]\nTable=Holding\nFirst=0\nCount=1\nImageOffset=" + std::to_string(2 * k) + "\n";
  const mb::BridgeSettings s = Read(text);
  EXPECT_EQ(s.Plcs[0].Areas.size(), mb::kMaxAreasPerPlc);
  EXPECT_TRUE(Noted(s, "left out [Area17]: its PLC has 16 areas already")) << AllNotes(s);
}

TEST(BridgeSettings, AnyChangeMakesOtherSettings) {
  const std::string base = "[PLC1]\nHost=a\n[Area1]\nTable=Holding\nFirst=0\nCount=10\nImageOffset=0\n";
  const std::string reference = Read(base).Describe();
  // Each addition differs from the value in effect without it, such as MaxInFlight=2 against 1, or
  // its description would not change. A bare [PLC2] is enough to add a PLC, and [Area2] at byte
  // 100 lies clear of [Area1] at 0..19, so it is not left out.
  for (const char* extra : {"[PLC1]\nPort=503\n", "[PLC1]\nMaxInFlight=2\n", "[PLC1]\nUnitId=2\n", "[Bridge]\nMode=Step\n",
                            "[Bridge]\nIdleStopMs=5\n", "[Bridge]\nPkiFolder=D:\\certs\n", "[PLC2]\n", "[Area2]\nTable=Input\nFirst=0\nCount=1\nImageOffset=100\n"}) {
    EXPECT_NE(Read(base + extra).Describe(), reference) << extra;
  }
  // The reverse holds too: text that changes no setting must leave the description the same.
  EXPECT_EQ(Read(base + "; a comment\n").Describe(), reference);
}

TEST(BridgeSettings, PkiFolderIsABridgeKeyKeptAsGiven) {
  EXPECT_EQ(Read("").PkiFolder, "");
  const mb::BridgeSettings given = Read("[Bridge]\nPkiFolder=..\\certs\n");
  // The relative path comes back as written, not resolved against a folder.
  EXPECT_EQ(given.PkiFolder, "..\\certs");
  EXPECT_TRUE(given.Notes.Lines().empty()) << AllNotes(given);
  // A known key in the wrong section gets a note that names the section it belongs in.
  EXPECT_TRUE(Noted(Read("[PLC1]\nPkiFolder=x\n"), "belongs in [Bridge]")) << AllNotes(Read("[PLC1]\nPkiFolder=x\n"));
}

}  // namespace
