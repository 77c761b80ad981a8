/*
 * Checks what a BridgeCoverage reports about the image bytes a bridge fills: a summary, a list of
 * facts, and the warnings for a byte or word at a given offset. The coverage is built from ini
 * text, from a recording's header or from settings put together by hand, and then asked the same
 * questions. One test stops earlier and looks only at the notes that reading an ini leaves behind.
 * Most messages are compared whole, so rewording one of them in the bridge breaks these tests.
 */
#include "bridge_coverage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "opcua/read_plan.h"
#include "recording_fixture.h"

namespace {

using Warnings = std::vector<std::string>;

// The areas of the shipped example: holding 0..31, input 186..205, coils in 300, the status record at 1000.
const char kExampleIni[] =
    "[Modbus]\r\nHost=127.0.0.1\r\nPort=1502\r\nStatusOffset=1000\r\n"
    "[Area1]\r\nTable=Holding\r\nFirst=0\r\nCount=16\r\nImageOffset=0\r\n"
    "[Area2]\r\nTable=Input\r\nFirst=0\r\nCount=10\r\nImageOffset=186\r\n"
    "[Area3]\r\nTable=Coils\r\nFirst=0\r\nCount=8\r\nImageOffset=300\r\n"
    "[Area4]\r\nTable=Holding\r\nFirst=100\r\nCount=2\r\nImageOffset=32\r\n";

// One address to ask about. A word covers the bytes offset and offset+1; an empty warnings list
// means that every byte asked about is filled from one place.
struct LineCase {
  std::int64_t offset;
  bool isWord;
  Warnings warnings;
};

TEST(BridgeCoverage, WarnsForBytesNoAreaFillsAndWordsAcrossAnAreasEdge) {
  // Registers take two bytes each, so the 16 of [Area1] fill 32 bytes and the 10 of [Area2] fill
  // 186+20-1=205 as their last. Eight coils share a single byte.
  const blockhost::BridgeCoverage coverage(kExampleIni, "OSL_S7AG.ini");
  EXPECT_EQ(coverage.Summary(), "4 areas and 1 status record of 1 PLC");
  // The high byte of a word comes first. At 205 the uncovered byte 206 is therefore the low one,
  // while at 185 the uncovered byte is the high one. A word with both bytes uncovered, as at 206,
  // gets the plain message without an area's name.
  const LineCase cases[] = {
      {0, true, {}},      // inside [Area1]
      {6, false, {}},     //
      {200, true, {}},    // inside [Area2]
      {300, false, {}},   // the coils' byte
      {1000, true, {}},   // the status record
      {1014, true, {}},   // its last word
      {500, false, {"no area of the bridge and no status record fills byte 500, so it stays 0"}},
      {206, true, {"no area of the bridge and no status record fills bytes 206-207, so it stays 0"}},
      {301, false, {"no area of the bridge and no status record fills byte 301, so it stays 0"}},
      {205, true,
       {"the word straddles the end of [Area2] of PLC1 (bytes 186-205): no area fills byte 206, so its low byte "
        "stays 0"}},
      {185, true,
       {"the word straddles the start of [Area2] of PLC1 (bytes 186-205): no area fills byte 185, so its high byte "
        "stays 0"}},
      {1015, true,
       {"the word straddles the end of the status record of PLC1 (bytes 1000-1015): no area fills byte 1016, so its "
        "low byte stays 0"}},
      {31, true,
       {"the word straddles the end of [Area1] of PLC1 (bytes 0-31) into [Area4] of PLC1 (bytes 32-35): its bytes "
        "come from two places"}},
  };
  // The failure text is the address as asked, for example W205 for a word and 500 for a byte.
  for (const LineCase& c : cases)
    EXPECT_EQ(coverage.Warnings(c.offset, c.isWord), c.warnings) << (c.isWord ? "W" : "") << c.offset;
}

// The bridge's own reading of the file: without areas, [Modbus]'s register range; an area left out fills nothing.
TEST(BridgeCoverage, ReadsTheFileAsTheBridgeDoes) {
  // Without areas, a register's image offset is twice its number: 10 to 14 land in bytes 20..29.
  // The words at 20 and 28 are the first and last inside, and the word at 18 ends just before
  // them.
  const blockhost::BridgeCoverage range("[Modbus]\r\nFirstRegister=10\r\nRegisterCount=5\r\n", "OSL_S7AG.ini");
  EXPECT_EQ(range.Summary(), "1 area and 0 status records of 1 PLC");
  EXPECT_TRUE(range.Warnings(20, true).empty());
  EXPECT_EQ(range.Warnings(18, true).size(), 1u);
  EXPECT_TRUE(range.Warnings(28, true).empty());

  // Four registers fill eight bytes, so [Area1] takes 0..7 and [Area2] would take 4..11. The
  // overlap leaves [Area2] out as a whole, which byte 10 shows: only [Area2] would have filled it.
  const blockhost::BridgeCoverage overlapping(
      "[Modbus]\r\n[Area1]\r\nTable=Holding\r\nFirst=0\r\nCount=4\r\nImageOffset=0\r\n"
      "[Area2]\r\nTable=Holding\r\nFirst=0\r\nCount=4\r\nImageOffset=4\r\n",
      "OSL_S7AG.ini");
  EXPECT_EQ(overlapping.Summary(), "1 area and 0 status records of 1 PLC");
  EXPECT_EQ(overlapping.Warnings(10, false),
            Warnings{"no area of the bridge and no status record fills byte 10, so it stays 0"});
}

// check at the desk: the header alone says what a replay fills, named by the
// ini the recording was made with when that ini gives the same bytes.
TEST(BridgeCoverage, AReplayFillsWhatTheRecordingsHeaderSays) {
  namespace mb = ostrel::bridge;
  // Each pair is a first byte and a length, not a first and last byte: {500, 16} ends at 515.
  recording_fixture::Session session({{0, 20}, {500, 16}});
  session.Record(1, 0, recording_fixture::EmptyImage());
  const std::vector<std::uint8_t> file = session.Finish();
  mb::RecordingHeader header;
  ASSERT_EQ(mb::ReadRecordingHeader(file, header), "");
  EXPECT_EQ(header.Ranges, (std::vector<mb::ByteRange>{{0, 20}, {500, 16}}));
  mb::RecordingHeader cut;
  // Thirty bytes end inside the header, so reading must give an error text; an empty text is what
  // success returns.
  EXPECT_EQ(mb::ReadRecordingHeader(std::vector<std::uint8_t>(file.begin(), file.begin() + 30), cut),
            "cut short inside its header");

  // The fixture's ini has no PLC of these bytes: the ranges alone count.
  const blockhost::BridgeCoverage ranges = blockhost::BridgeCoverage::OfRecording(header);
  // With ranges alone the facts can only name image bytes, as there is no PLC or area to attach
  // them to.
  EXPECT_EQ(ranges.Facts(), (std::vector<std::string>{"recorded bytes: image 0..19", "recorded bytes: image 500..515"}));
  EXPECT_TRUE(ranges.Warnings(510, true).empty());
  EXPECT_EQ(ranges.Warnings(20, false),
            Warnings{"no area of the bridge and no status record fills byte 20, so it stays 0"});

  // Ten holding registers give bytes 0..19 and the status record at 500 gives 500..515, exactly
  // the recorded ranges. That match is what lets the ini's names be used; changing Count or
  // StatusOffset here would break it.
  header.IniText = "[PLC1]\r\nHost=10.0.0.5\r\nStatusOffset=500\r\n[Area1]\r\nTable=Holding\r\nFirst=0\r\nCount=10\r\n"
                   "ImageOffset=0\r\n";
  const blockhost::BridgeCoverage named = blockhost::BridgeCoverage::OfRecording(header);
  EXPECT_EQ(named.Summary(), "1 area and 1 status record of 1 PLC");
  // Byte 19 is recorded and byte 20 is not. The warning can now name [Area1] as the place where
  // the word runs out.
  EXPECT_EQ(named.Warnings(19, true),
            Warnings{"the word straddles the end of [Area1] of PLC1 (bytes 0-19): no area fills byte 20, so its low "
                     "byte stays 0"});
}

// An area whose parts a user addresses one by one (an OPC UA area's nodes,
// here straight from its ReadPlan): check prints each with its bytes under
// the area's own line, so the address lines can be written from it.
class NodeAreaProtocol final : public ostrel::bridge::PlcProtocol {
 public:
  // Only a reference is kept, so the plan must outlive the protocol. The test declares the plan
  // before the settings that own the protocol, and so it is destroyed after them.
  explicit NodeAreaProtocol(ostrel::bridge::opcua::ReadPlan& plan) : plan_(plan) {}
  const char* Name() const noexcept override { return "nodes"; }
  std::uint16_t DefaultPort() const noexcept override { return 4840; }
  void ReadPlcKeys(ostrel::bridge::SectionKeys&) override {}
  bool AddArea(ostrel::bridge::SectionKeys& keys, ostrel::bridge::AreaPlacement& placement,
               std::string& why) override {
    return plan_.AddArea(keys, placement, why);
  }
  void DropLastArea() override { plan_.DropLastArea(); }
  std::string Describe() const override { return "nodes"; }
  std::string DescribeArea(std::size_t area) const override { return plan_.DescribeArea(area); }
  std::vector<std::string> DescribeAreaParts(std::size_t area) const override { return plan_.DescribeNodes(area); }
  // From here on the exchange with a PLC is empty: no handshake steps, no requests and no replies.
  // Coverage needs only the area descriptions above.
  void Reset() override {}
  std::size_t HandshakeSteps() const noexcept override { return 0; }
  std::size_t EncodeHandshake(std::size_t, std::uint8_t*) override { return 0; }
  bool TakeHandshakeReply(std::size_t, const std::uint8_t*, std::size_t) override { return false; }
  std::size_t PeerMaxInFlight() const noexcept override { return 1; }
  std::size_t RequestCount() const noexcept override { return 0; }
  std::size_t EncodeRequest(std::size_t, ostrel::bridge::RequestId, std::uint8_t*) override { return 0; }
  std::size_t HeaderBytes() const noexcept override { return 1; }
  std::size_t FrameBytes(const std::uint8_t*) const noexcept override { return 0; }
  bool ReplyId(const std::uint8_t*, std::size_t, ostrel::bridge::RequestId&) const noexcept override { return false; }
  ostrel::bridge::ReplyResult TakeReply(std::size_t, const std::uint8_t*, std::size_t,
                                        std::uint8_t*) noexcept override {
    return {};
  }

 private:
  ostrel::bridge::opcua::ReadPlan& plan_;
};

// Plays one [AreaN] section of an ini, answering each key by name. A key it does not hold, such as
// Node4, yields an empty string, and the plan ends up with three nodes.
class AreaKeys final : public ostrel::bridge::SectionKeys {
 public:
  std::string Take(const char* key) override {
    const std::string name = key;
    if (name == "ImageOffset") return "40";
    if (name == "Node1") return "Bool \"DB1\".\"Run\"";
    if (name == "Node2") return "Real ns=3;s=\"DB1\".\"Speed\"";
    if (name == "Node3") return "Int[2] ns=3;i=12";
    return {};
  }
  // Rejected keys are not kept; the test sees a failure through AddArea's result and its reason.
  void Reject(const char*, const std::string&, const std::string&) override {}
};

TEST(BridgeCoverage, ListsEachNodeOfAnAreaWithItsImageBytes) {
  namespace mb = ostrel::bridge;
  mb::opcua::ReadPlan plan;
  mb::BridgeSettings settings;
  settings.Plcs.emplace_back();
  mb::PlcSettings& plc = settings.Plcs.back();
  plc.Protocol = std::make_unique<NodeAreaProtocol>(plan);
  AreaKeys keys;
  mb::AreaPlacement placement;
  std::string why;
  ASSERT_TRUE(plc.Protocol->AddArea(keys, placement, why)) << why;
  // The 2 is the section's number and gives the [Area2] in the output. The plan's own index for
  // this area is 0, as it is the first one added.
  plc.Areas.push_back(mb::PlcArea{placement, 2});
  const blockhost::BridgeCoverage coverage(settings);
  // One leading fact, the area's line and three node lines. The count must hold before the next
  // check, which steps past the first fact.
  ASSERT_EQ(coverage.Facts().size(), 5u);
  // Nodes are packed without alignment in their order: Bool takes byte 40, Real the four bytes
  // 41..44, and Int[2] twice two bytes, 45..48.
  EXPECT_EQ(std::vector<std::string>(coverage.Facts().begin() + 1, coverage.Facts().end()),
            (std::vector<std::string>{"PLC1 [Area2] 3 nodes, image 40..48: image 40..48",
                                      "  Node1 Bool \"DB1\".\"Run\": image 40",
                                      "  Node2 Real ns=3;s=\"DB1\".\"Speed\": image 41..44",
                                      "  Node3 Int[2] ns=3;i=12: image 45..48"}));
  EXPECT_TRUE(coverage.Warnings(41, true).empty());
}

// The ";" of "ns=4;i=17" is the node id's own: no note calls it a comment;
// one behind the id is still noted.
TEST(BridgeCoverage, AnOpcUaNodeIdsSemicolonIsNoFinding) {
  namespace mb = ostrel::bridge;
  // Both readings share these lines and differ only in the node line, so a note can only come from
  // that line.
  const std::string plc = "[PLC1]\r\nProtocol=OpcUa\r\nHost=10.0.0.7\r\n[Area1]\r\nImageOffset=0\r\n";
  const mb::BridgeSettings plain = mb::ReadBridgeSettings(mb::IniText(plc + "Node1=Int ns=4;i=17\r\n"), "OSL_S7AG.ini");
  EXPECT_TRUE(plain.Notes.Lines().empty());
  const mb::BridgeSettings commented =
      mb::ReadBridgeSettings(mb::IniText(plc + "Node1=Int ns=4;s=Speed ; the speed\r\n"), "OSL_S7AG.ini");
  // Asserted rather than expected, because the next line indexes the first note.
  ASSERT_EQ(commented.Notes.Lines().size(), 1u);
  EXPECT_NE(commented.Notes.Lines()[0].find("a comment goes on a line of its own"), std::string::npos);
}

// The same through the bridge's own reading of the file, as check reads it.
TEST(BridgeCoverage, ListsTheNodesOfAnOpcUaPlcsArea) {
  // The three nodes need 2+8+1=11 bytes, 100..110. The *10 of Node1 adds no bytes, while the [8]
  // of Node2 does: Int*10 still takes two bytes.
  const blockhost::BridgeCoverage coverage(
      "[PLC1]\r\nProtocol=OpcUa\r\nHost=10.0.0.7\r\nNamespace=http://www.siemens.com/simatic-s7-opcua\r\n"
      "[Area1]\r\nImageOffset=100\r\nNode1=Int*10 \"DB1\".\"Speed\"\r\nNode2=Bytes[8] \"DB1\".\"Name\"\r\n"
      "Node3=Bool ns=4;i=17\r\n",
      "OSL_S7AG.ini");
  EXPECT_EQ(coverage.Summary(), "1 area and 0 status records of 1 PLC");
  ASSERT_EQ(coverage.Facts().size(), 5u);
  EXPECT_EQ(std::vector<std::string>(coverage.Facts().begin() + 1, coverage.Facts().end()),
            (std::vector<std::string>{"PLC1 [Area1] 3 nodes, image 100..110: image 100..110",
                                      "  Node1 Int*10 \"DB1\".\"Speed\": image 100..101",
                                      "  Node2 Bytes[8] \"DB1\".\"Name\": image 102..109",
                                      "  Node3 Bool ns=4;i=17: image 110"}));
}

}  // namespace
