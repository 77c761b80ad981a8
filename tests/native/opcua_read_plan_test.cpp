// An OPC UA PLC's areas and their Read requests: Node lines laid out from
// ImageOffset, the areas a section does not name refused with why, the
// nodes' namespaces resolved at the connect, the nodes cut into requests by
// the server's node and byte limits, and a Read response checked against
// its request before its values land, a refused node keeping its bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "opcua/read_plan.h"
#include "status_codes.h"
#include "ua_binary.h"

namespace bridge = ostrel::bridge;
namespace ua = ostrel::bridge::opcua;
using Bytes = std::vector<std::uint8_t>;
using Keys = std::map<std::string, std::string>;

namespace {

// EncodeRequest stamps this handle into the header and TakeResponse gets it as the one to expect,
// so a response built with another value counts as an answer to some other request.
constexpr std::uint32_t kHandle = 0x51;
// Offsets run 0..65535, the range the refusal messages quote. Node offsets are absolute, so a
// buffer given to TakeResponse spans the whole image even when a test looks at only a few bytes.
constexpr std::size_t kImageSize = 65536;
// No value in Sound() writes this byte, so a byte that still holds it was not placed, and one
// beside a node that changed was overrun.
constexpr std::uint8_t kUntouched = 0xEE;

// An [AreaN] section as the settings reader hands it on.
class SectionOf final : public bridge::SectionKeys {
 public:
  explicit SectionOf(Keys keys) : keys_(std::move(keys)) {}
  // A missing key comes back as an empty string and is not recorded, so the plan cannot tell a
  // missing key from an empty one. That is why its message speaks of a "missing or empty" Node
  // line.
  std::string Take(const char* key) override {
    const auto found = keys_.find(key);
    if (found == keys_.end()) return {};
    taken_.push_back(key);
    return found->second;
  }
  void Reject(const char* key, const std::string&, const std::string&) override { rejected_.push_back(key); }
  void SemicolonBelongs(const char* key) override { semicolonsMeant_.push_back(key); }
  const std::vector<std::string>& SemicolonsMeant() const { return semicolonsMeant_; }
  // This subtracts the number of takes from the number of keys. Zero shows that every key was
  // consumed only while each present key is taken once.
  std::size_t Untaken() const { return keys_.size() - taken_.size(); }
  const std::vector<std::string>& Rejected() const { return rejected_; }

 private:
  Keys keys_;
  std::vector<std::string> taken_;
  std::vector<std::string> rejected_;
  std::vector<std::string> semicolonsMeant_;
};

// Builds an ImageOffset and Node lines numbered from 1, where each id ends in its line's number.
// The map sorts by text, so Node10 comes before Node2, and the plan has to ask for the lines by
// name to get them in numeric order.
Keys NodeKeys(std::size_t count, const std::string& type, const std::string& idPrefix, std::size_t offset = 0) {
  Keys keys{{"ImageOffset", std::to_string(offset)}};
  for (std::size_t n = 1; n <= count; ++n) keys["Node" + std::to_string(n)] = type + " " + idPrefix + std::to_string(n);
  return keys;
}

// A fatal gtest assertion leaves only the function it stands in. When the area is refused, the
// calling test is marked failed but carries on with a plan that lacks it.
void Add(ua::ReadPlan& plan, const Keys& keys) {
  SectionOf section(keys);
  bridge::AreaPlacement placement;
  std::string why;
  ASSERT_TRUE(plan.AddArea(section, placement, why)) << why;
}

// Plans with a fixed array of three namespaces, indexes 0..2, and no namespace for the PLC. A
// limit of 0 means no limit, so by default all nodes share one request.
void PlanAll(ua::ReadPlan& plan, std::uint32_t maxNodes = 0, std::size_t maxBytes = 0) {
  std::string why;
  ASSERT_TRUE(plan.Plan({"http://opcfoundation.org/UA/", "urn:server", "urn:plc"}, "", maxNodes, maxBytes, why)) << why;
}

ua::RequestHeader HeaderWith(std::uint32_t handle) {
  ua::RequestHeader header;
  header.RequestHandle = handle;
  return header;
}

// The node ids a Read request's body asks for, in order.
std::vector<ua::NodeId> NodesAsked(const Bytes& body) {
  ua::UaReader reader(body.data(), body.size());
  EXPECT_EQ(ua::ReadNodeId(reader), ua::NodeId::Number(0, ua::kReadRequestId));
  ua::ReadNodeId(reader);  // authentication token
  reader.ReadDateTime();
  reader.ReadUInt32();  // handle
  reader.ReadUInt32();  // diagnostics
  reader.SkipBytes();   // audit entry
  reader.ReadUInt32();  // timeout hint
  ua::ReadExtensionObject(reader);
  EXPECT_EQ(reader.ReadDouble(), 0.0);  // max age
  EXPECT_EQ(reader.ReadInt32(), ua::kTimestampsNeither);
  std::vector<ua::NodeId> nodes(static_cast<std::size_t>(reader.ReadInt32()));
  for (ua::NodeId& node : nodes) {
    node = ua::ReadNodeId(reader);
    // Each entry is a ReadValueId: node id, attribute, index range, data encoding. The last two
    // are consumed unchecked so that the next id starts at the right byte.
    EXPECT_EQ(reader.ReadUInt32(), ua::kValueAttribute);
    reader.SkipBytes();
    ua::ReadQualifiedName(reader);
  }
  // Both halves matter: Ok() catches a body that ended too early, and Remaining() catches bytes
  // left over behind the last node.
  EXPECT_TRUE(reader.Ok() && reader.Remaining() == 0);
  return nodes;
}

ua::NodeId StringId(std::uint16_t ns, const std::string& text) {
  ua::NodeId id;
  id.Namespace = ns;
  id.Type = ua::IdType::String;
  id.Text = text;
  return id;
}

// Nodes are packed without padding, each starting where the one before it ends. Int at 10 takes 2
// bytes, Real at 12 takes 4 and Bool at 16 takes 1, which makes 7 bytes and a last byte at 16. In
// the second case LReal[2] takes 16 bytes, 261..276, while Int*10 still takes the 2 bytes of an
// Int.
TEST(OpcUaReadPlanArea, NodesFollowEachOtherFromImageOffset) {
  struct Case {
    Keys keys;
    std::vector<std::size_t> offsets;
    bridge::AreaPlacement placement;
    const char* described;
  };
  const Case cases[] = {
      {{{"ImageOffset", "10"}, {"Node1", "Int ns=3;s=A"}, {"Node2", "Real ns=3;s=B"}, {"Node3", "Bool ns=3;s=C"}},
       {10, 12, 16},
       {10, 7},
       "3 nodes, image 10..16"},
      {{{"ImageOffset", "0x100"},
        {"Node1", "Bytes[5] ns=2;i=7"},
        {"Node2", "LReal[2] \"DB1\".\"Pair\""},
        {"Node3", "Int*10 nsu=urn:plc;s=Speed"}},
       {256, 261, 277},
       {256, 23},
       "3 nodes, image 256..278"},
      {{{"ImageOffset", "65535"}, {"Node1", "Byte i=1"}}, {65535}, {65535, 1}, "1 node, image 65535"},
  };
  for (const Case& c : cases) {
    ua::ReadPlan plan;
    SectionOf section(c.keys);
    bridge::AreaPlacement placement;
    std::string why;
    ASSERT_TRUE(plan.AddArea(section, placement, why)) << c.described << ": " << why;
    // The plan must take each key it understands, ImageOffset included; here nothing may be left
    // over.
    EXPECT_EQ(section.Untaken(), 0u);
    EXPECT_EQ(placement.ImageOffset, c.placement.ImageOffset);
    EXPECT_EQ(placement.ImageBytes, c.placement.ImageBytes);
    EXPECT_EQ(plan.DescribeArea(0), c.described);
    std::vector<std::size_t> offsets;
    for (const ua::NodeLine& node : plan.NodesOf(0)) offsets.push_back(node.ImageOffset);
    EXPECT_EQ(offsets, c.offsets) << c.described;
  }
}

// Covers the Node numbering, the type name, the missing id and the offset. A gap is reported with
// the line found behind it, so the plan looks beyond the first absent number instead of ending the
// list there. In the last case an Int at 65535 would need byte 65536, one past the image.
TEST(OpcUaReadPlanArea, RefusesAnAreaItsKeysDoNotName) {
  struct Case {
    Keys keys;
    const char* why;
  };
  const Case cases[] = {
      {{{"ImageOffset", "0"}}, "no Node1= (each Node line is TYPE NODEID)"},
      {{{"ImageOffset", "0"}, {"Node1", "Int i=1"}, {"Node3", "Int i=3"}},
       "Node3= follows a missing or empty Node2= (the Node lines are numbered 1, 2, ... without a gap)"},
      {{{"ImageOffset", "0"}, {"Node2", "Int i=2"}},
       "Node2= follows a missing or empty Node1= (the Node lines are "
       "numbered 1, 2, ... without a gap)"},
      {{{"ImageOffset", "0"}, {"Node1", "Int i=1"}, {"Node2", "Integer i=2"}},
       "Node2=Integer i=2: no TYPE named Integer (Bool, Byte, SInt, Int, Word, DInt, DWord, Real, LInt, LReal, "
       "Bytes[n])"},
      {{{"ImageOffset", "0"}, {"Node1", "Int"}},
       "Node1=Int: a Node line is TYPE then the node id, as Int "
       "ns=3;s=\"DB1\".\"Speed\""},
      {{{"Node1", "Int i=1"}}, "no ImageOffset= (takes 0..65535)"},
      {{{"ImageOffset", "x"}, {"Node1", "Int i=1"}}, "ImageOffset=x: not a number (takes 0..65535)"},
      {{{"ImageOffset", "65535"}, {"Node1", "Int i=1"}},
       "the node i=1 at image offset 65535 (2 bytes) runs past the image's 65536 bytes"},
  };
  for (const Case& c : cases) {
    ua::ReadPlan plan;
    SectionOf section(c.keys);
    bridge::AreaPlacement placement;
    std::string why;
    EXPECT_FALSE(plan.AddArea(section, placement, why)) << c.why;
    EXPECT_EQ(why, c.why);
    // A refused area leaves no trace in the plan, so the caller has nothing to drop after a
    // failure.
    EXPECT_EQ(plan.AreaCount(), 0u);
  }
}

// The ";" that ends a node id's namespace is its own; one past it is a
// comment behind the value, which the settings' note still names.
TEST(OpcUaReadPlanArea, TheNamespacesSemicolonIsTheNodeIdsOwn) {
  SectionOf section({{"ImageOffset", "0"},
                     {"Node1", "Int ns=3;s=Speed"},
                     {"Node2", "Int nsu=urn:plc;i=7"},
                     {"Node3", "Int \"DB1\".\"Speed\""},
                     {"Node4", "Int ns=3;s=Speed ; the belt's speed"},
                     {"Node5", "Int s=A;B"}});
  ua::ReadPlan plan;
  bridge::AreaPlacement placement;
  std::string why;
  ASSERT_TRUE(plan.AddArea(section, placement, why)) << why;
  // Node4 holds both kinds of semicolon and is not reported: the report is per key, so claiming
  // the line would also hide the comment behind its value. Node5 has no namespace, so its
  // semicolon is not claimed either.
  EXPECT_EQ(section.SemicolonsMeant(), (std::vector<std::string>{"Node1", "Node2"}));
}

TEST(OpcUaReadPlanArea, ThousandNodesInOneAreaAndTheLinesCheckPrints) {
  ua::ReadPlan plan;
  Add(plan, NodeKeys(1000, "Int", "ns=2;s=V", 100));
  ASSERT_EQ(plan.NodesOf(0).size(), 1000u);
  EXPECT_EQ(plan.DescribeArea(0), "1000 nodes, image 100..2099");
  // The thousandth Int starts at 100 + 999 * 2 = 2098 and ends at 2099, the last byte the area's
  // description names.
  EXPECT_EQ(plan.NodesOf(0)[999].ImageOffset, 2098u);
  const std::vector<std::string> lines = plan.DescribeNodes(0);
  ASSERT_EQ(lines.size(), 1000u);
  EXPECT_EQ(lines[0], "Node1 Int ns=2;s=V1: image 100..101");
  EXPECT_EQ(lines[999], "Node1000 Int ns=2;s=V1000: image 2098..2099");

  // Type names are matched without regard to case and printed in one spelling: "int*10" comes back
  // as "Int*10". A node of one byte prints a single offset, a longer one a range.
  ua::ReadPlan mixed;
  Add(mixed, {{"ImageOffset", "7"},
              {"Node1", "Bool \"DB1\".\"On\""},
              {"Node2", "int*10 ns=3;s=\"DB1\".\"Speed\""},
              {"Node3", "Bytes[4] ns=2;i=9"}});
  EXPECT_EQ(mixed.DescribeNodes(0), (std::vector<std::string>{"Node1 Bool \"DB1\".\"On\": image 7",
                                                              "Node2 Int*10 ns=3;s=\"DB1\".\"Speed\": image 8..9",
                                                              "Node3 Bytes[4] ns=2;i=9: image 10..13"}));
}

TEST(OpcUaReadPlanArea, DropLastAreaTakesBackTheNewestOnly) {
  ua::ReadPlan plan;
  Add(plan, NodeKeys(2, "Int", "i="));
  Add(plan, NodeKeys(3, "Int", "i=", 100));
  // Dropping comes before planning, since requests are built from the areas present when Plan
  // runs. Only the first area's 2 nodes are then asked for, not all 5.
  plan.DropLastArea();
  EXPECT_EQ(plan.AreaCount(), 1u);
  PlanAll(plan);
  ASSERT_EQ(plan.RequestCount(), 1u);
  EXPECT_EQ(NodesAsked(plan.EncodeRequest(0, HeaderWith(kHandle))).size(), 2u);
}

// An explicit ns= index is sent unchanged and wins over the PLC's namespace. An nsu= URI becomes
// its position in the server's array, and an id without either takes the position of the PLC's
// namespace, or 0 when that is empty. So i=2258 under urn:server, the second entry, is asked for
// in namespace 1.
TEST(OpcUaReadPlanNamespaces, ResolvedAgainstTheServersNamespaceArray) {
  const std::vector<std::string> server = {"http://opcfoundation.org/UA/", "urn:server",
                                           "http://www.siemens.com/simatic-s7-opcua"};
  struct Case {
    const char* line;
    const char* plcNamespace;
    ua::NodeId asked;
  };
  const Case cases[] = {
      {"Int ns=7;s=Speed", "", StringId(7, "Speed")},  // an index as written, even past the array
      {"Int ns=1;s=Speed", "http://www.siemens.com/simatic-s7-opcua", StringId(1, "Speed")},
      {"Int nsu=urn:server;s=Speed", "", StringId(1, "Speed")},
      {"Int nsu=http://www.siemens.com/simatic-s7-opcua;s=Speed", "urn:server", StringId(2, "Speed")},
      {"Int \"DB1\".\"Speed\"", "http://www.siemens.com/simatic-s7-opcua", StringId(2, "\"DB1\".\"Speed\"")},
      {"Int \"DB1\".\"Speed\"", "", StringId(0, "\"DB1\".\"Speed\"")},
      {"Int i=2258", "urn:server", ua::NodeId::Number(1, 2258)},
  };
  for (const Case& c : cases) {
    ua::ReadPlan plan;
    Add(plan, {{"ImageOffset", "0"}, {"Node1", c.line}});
    std::string why;
    ASSERT_TRUE(plan.Plan(server, c.plcNamespace, 0, 0, why)) << c.line << ": " << why;
    const std::vector<ua::NodeId> asked = NodesAsked(plan.EncodeRequest(0, HeaderWith(kHandle)));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], c.asked) << c.line << " in " << c.plcNamespace;
  }
}

TEST(OpcUaReadPlanNamespaces, AUriTheServerLacksIsAFailureAtEveryConnect) {
  ua::ReadPlan plan;
  Add(plan, {{"ImageOffset", "0"}, {"Node1", "Int ns=1;s=A"}, {"Node2", "Int nsu=urn:gone;s=B"}});
  std::string why;
  EXPECT_FALSE(plan.Plan({"http://opcfoundation.org/UA/", "urn:server"}, "", 0, 0, why));
  EXPECT_EQ(why,
            "node 2 nsu=urn:gone;s=B: the namespace urn:gone is not in the server's NamespaceArray "
            "(0 http://opcfoundation.org/UA/, 1 urn:server)");
  // A failed Plan leaves no requests to send, not even for node 1, whose own namespace was fine.
  EXPECT_EQ(plan.RequestCount(), 0u);
  // Both nodes carry their own namespace, yet the PLC's is still required. With urn:gone missing
  // as well, the message is about the PLC's, so that one is looked up before the nodes'.
  EXPECT_FALSE(plan.Plan({"http://opcfoundation.org/UA/"}, "urn:plc", 0, 0, why));
  EXPECT_EQ(why, "the PLC's Namespace=urn:plc is not in the server's NamespaceArray (0 http://opcfoundation.org/UA/)");
  // The server restarted with the namespace: the next connect plans again.
  EXPECT_TRUE(plan.Plan({"http://opcfoundation.org/UA/", "urn:plc", "urn:gone"}, "urn:plc", 0, 0, why)) << why;
  // The same plan object recovers without its areas being added again, and the URI takes its index
  // from the newest array, where urn:gone is third and so 2.
  EXPECT_EQ(NodesAsked(plan.EncodeRequest(0, HeaderWith(kHandle)))[1], StringId(2, "B"));
}

// Counts nodes by decoding each encoded body, so the split is checked on what would go over the
// wire.
std::vector<std::size_t> NodesPerRequest(const ua::ReadPlan& plan) {
  std::vector<std::size_t> counts;
  for (std::size_t r = 0; r < plan.RequestCount(); ++r)
    counts.push_back(NodesAsked(plan.EncodeRequest(r, HeaderWith(kHandle))).size());
  return counts;
}

// Requests are filled to the limit in turn and the last takes the remainder: 1000 nodes by 400
// give 400, 400 and 200. A limit of 0, or one at or above the node count, gives a single request.
TEST(OpcUaReadPlanSplit, ByTheServersNodesPerRead) {
  struct Case {
    std::size_t nodes;
    std::uint32_t maxNodesPerRead;
    std::vector<std::size_t> perRequest;
  };
  const Case cases[] = {
      {1000, 0, {1000}}, {1000, 1000, {1000}}, {1000, 400, {400, 400, 200}}, {3, 1, {1, 1, 1}}, {1, 50, {1}},
  };
  for (const Case& c : cases) {
    ua::ReadPlan plan;
    Add(plan, NodeKeys(c.nodes, "Byte", "ns=2;i="));
    PlanAll(plan, c.maxNodesPerRead);
    EXPECT_EQ(NodesPerRequest(plan), c.perRequest) << c.nodes << " by " << c.maxNodesPerRead;
  }
}

TEST(OpcUaReadPlanSplit, ByTheBytesOneRequestMayTakeInOrderAndComplete) {
  // 1000 string ids of 20 characters: 27 bytes of NodeId and 14 of the rest of each ReadValueId.
  constexpr std::size_t kNodeBytes = 41;
  constexpr std::size_t kTokenAllowance = 72;
  const auto idOf = [](std::size_t n) {
    std::string id = "Node" + std::to_string(n);
    // Padding to 20 characters keeps every id the same size, as "Node1" and "Node1000" would
    // otherwise differ. The check for full requests relies on a constant cost per node.
    id.resize(20, '.');
    return id;
  };
  ua::ReadPlan plan;
  Keys keys{{"ImageOffset", "0"}};
  for (std::size_t n = 1; n <= 1000; ++n) keys["Node" + std::to_string(n)] = "Int ns=3;s=" + idOf(n);
  Add(plan, keys);
  // A session's token as servers make it: an opaque id of 32 bytes (39 encoded), within the plan's allowance.
  ua::RequestHeader header = HeaderWith(kHandle);
  header.AuthenticationToken.Type = ua::IdType::Opaque;
  header.AuthenticationToken.Namespace = 1;
  header.AuthenticationToken.Text.assign(32, 'T');
  // The same plan is planned again for each limit, so each round must replace the earlier requests
  // rather than add to them.
  for (const std::size_t maxBytes : {std::size_t{8192}, std::size_t{65535}, std::size_t{2000}, std::size_t{200}}) {
    std::string why;
    ASSERT_TRUE(plan.Plan({"http://opcfoundation.org/UA/", "a", "b", "c"}, "", 0, maxBytes, why)) << why;
    std::size_t next = 1;
    for (std::size_t r = 0; r < plan.RequestCount(); ++r) {
      const Bytes body = plan.EncodeRequest(r, header);
      EXPECT_LE(body.size(), maxBytes) << "request " << r << " of " << maxBytes;
      // The counter runs on across requests, so a node that is repeated, lost or out of order
      // breaks the match. It ends at 1001 only if exactly 1000 were seen.
      for (const ua::NodeId& node : NodesAsked(body)) EXPECT_EQ(node, StringId(3, idOf(next++)));
      // Each request but the last is full: one node more would not fit beside the allowance for a token.
      const std::size_t withoutToken = plan.EncodeRequest(r, HeaderWith(kHandle)).size();
      if (r + 1 < plan.RequestCount()) {
        // The body measured here has a default token, so the allowance is added by hand to get the
        // size the plan must reserve before it adds one more node of 41 bytes.
        EXPECT_GT(withoutToken + kTokenAllowance + kNodeBytes, maxBytes);
      }
    }
    EXPECT_EQ(next, 1001u) << maxBytes;
  }
  std::string why;
  // One node's 41 bytes and the allowance of 72 already make 113, so no request can hold even the
  // first node. Plan fails and names it.
  EXPECT_FALSE(plan.Plan({"http://opcfoundation.org/UA/"}, "", 0, 100, why));
  EXPECT_EQ(why,
            "node 1 ns=3;s=" + idOf(1) + ": its id does not fit in a Read request of the 100 bytes the server takes");
}

TEST(OpcUaReadPlanSplit, NodesAndBytesTogetherAcrossAreas) {
  ua::ReadPlan plan;
  Add(plan, NodeKeys(5, "Int", "ns=2;i=", 0));
  Add(plan, NodeKeys(3, "Int", "ns=2;i=", 100));
  Add(plan, NodeKeys(4, "Int", "ns=2;i=", 200));
  PlanAll(plan, 4);
  // Requests are not cut at area borders: 5 + 3 + 4 nodes by 4 fill three requests, and one
  // request can serve several areas, with an answer for each.
  EXPECT_EQ(NodesPerRequest(plan), (std::vector<std::size_t>{4, 4, 4}));
  // Request 1 reads the first area's last node and all of the second: two answers.
  std::vector<std::uint8_t> image(kImageSize);
  ua::ResponseFault fault = ua::ResponseFault::None;
  std::uint32_t serviceResult = 0;
  bridge::ReplyResult result;
  Bytes body;
  ua::UaWriter writer(body);
  ua::WriteResponseStart(writer, ua::kReadResponseId, {0, kHandle, ua::kGood});
  writer.WriteInt32(4);
  for (int i = 0; i < 4; ++i) {
    ua::DataValue value;
    value.Value = ua::Variant();
    value.Value->Type = ua::BuiltinType::Int16;
    value.Value->Elements.resize(1);
    // The values are 0x0101, 0x0202, 0x0303 and 0x0404. Both bytes of each are equal, so the image
    // checks below show which node landed where, not the byte order.
    value.Value->Elements[0].Integer = static_cast<std::uint64_t>(0x101 * (i + 1));
    ua::WriteDataValue(writer, value);
  }
  writer.WriteInt32(-1);
  ASSERT_TRUE(plan.TakeResponse(1, kHandle, body.data(), body.size(), image.data(), result, fault, serviceResult));
  ASSERT_EQ(result.Answers, 2u);
  EXPECT_EQ(result.Answer[0].Area, 0);
  EXPECT_EQ(result.Answer[1].Area, 1);
  EXPECT_EQ(result.Answer[0].Code, 0);
  // The first area's fifth Int lies at 8, and the second area's three lie at 100, 102 and 104,
  // which puts the fourth value's last byte at 105.
  EXPECT_EQ(image[8], 0x01);
  EXPECT_EQ(image[100], 0x02);
  EXPECT_EQ(image[105], 0x04);
}

TEST(OpcUaReadPlanSplit, TooManyOperationsHalvesTheNextPlansRequests) {
  ua::ReadPlan plan;
  Add(plan, NodeKeys(1000, "Byte", "ns=2;i="));
  PlanAll(plan);
  // Halving changes nothing until the next Plan, which then cuts by 500. The reduced size is kept
  // across plans.
  plan.HalveNodesPerRead();
  PlanAll(plan);
  EXPECT_EQ(NodesPerRequest(plan), (std::vector<std::size_t>{500, 500}));
  plan.HalveNodesPerRead();
  PlanAll(plan, 400);
  // The smaller bound wins: after the second halving the plan's own 250 is below the server's 400,
  // so there are four requests.
  EXPECT_EQ(NodesPerRequest(plan), (std::vector<std::size_t>(4, 250)));
  PlanAll(plan, 100);  // a server that now takes fewer still
  EXPECT_EQ(plan.RequestCount(), 10u);
  // Every request in flight may say so: the plan's requests halve once.
  for (int i = 0; i < 10; ++i) plan.HalveNodesPerRead();
  // The last plan used 100 nodes a request, so one halving gives 50, and it holds although this
  // Plan passes no server limit. Without the guard, ten halvings would bring it down to one.
  PlanAll(plan);
  EXPECT_EQ(NodesPerRequest(plan), (std::vector<std::size_t>(20, 50)));
  // Planning between the calls lets each halving count. From 50 it takes at most six to reach one,
  // so twelve also prove that it stops there.
  for (int i = 0; i < 12; ++i) {
    plan.HalveNodesPerRead();
    PlanAll(plan);
  }
  EXPECT_EQ(plan.RequestCount(), 1000u);  // never below one node a request
}

// A response's results, as a server sends them.
struct Result {
  std::uint32_t status;
  ua::Variant value;
};

// Makes a variant with one element. The type says which of the element's slots carries the value,
// so Text() reuses this and fills only Bytes.
ua::Variant Scalar(ua::BuiltinType type, std::uint64_t integer, double real = 0) {
  ua::Variant variant;
  variant.Type = type;
  variant.Elements.resize(1);
  variant.Elements[0].Integer = integer;
  variant.Elements[0].Real = real;
  return variant;
}

ua::Variant Text(const std::string& text) {
  ua::Variant variant = Scalar(ua::BuiltinType::String, 0);
  variant.Elements[0].Bytes = text;
  return variant;
}

// Encodes a whole Read response. The count written is that of the results given, so a test makes a
// short response simply by passing fewer of them.
Bytes ResponseOf(std::uint32_t handle, std::uint32_t serviceResult, const std::vector<Result>& results) {
  Bytes body;
  ua::UaWriter writer(body);
  ua::WriteResponseStart(writer, ua::kReadResponseId, {0, handle, serviceResult});
  writer.WriteInt32(static_cast<std::int32_t>(results.size()));
  for (const Result& result : results) {
    ua::DataValue value;
    // A DataValue without a status means Good in OPC UA, so the status is written only when it
    // differs. A Null variant likewise leaves the value out, which is how a Good result with no
    // value is built.
    if (result.status != ua::kGood) value.Status = result.status;
    if (result.value.Type != ua::BuiltinType::Null) value.Value = result.value;
    ua::WriteDataValue(writer, value);
  }
  writer.WriteInt32(-1);  // no diagnostics
  return body;
}

// Two areas of one request: [Speed Int, Count DInt] at 10, [Name Bytes[4], Flag Bool] at 20.
class OpcUaReadPlanResponse : public ::testing::Test {
 protected:
  void SetUp() override {
    Add(plan_, {{"ImageOffset", "10"}, {"Node1", "Int ns=3;s=\"DB1\".\"Speed\""}, {"Node2", "DInt ns=3;s=Count"}});
    Add(plan_, {{"ImageOffset", "20"}, {"Node1", "Bytes[4] ns=3;s=Name"}, {"Node2", "Bool ns=3;s=Flag"}});
    // The ids use ns=3 although the planned array ends at index 2; a written index is kept as it
    // stands. With no limits, all four nodes go into request 0.
    PlanAll(plan_);
    std::fill(std::begin(image_), std::end(image_), kUntouched);
  }

  // One result per node, in request order: Speed, Count, Name, Flag. Tests replace an entry by
  // that index, so the order must match the lines in SetUp.
  std::vector<Result> Sound() const {
    return {{ua::kGood, Scalar(ua::BuiltinType::Int16, 0x1234)},
            {ua::kGood, Scalar(ua::BuiltinType::Int32, 0x01020304)},
            {ua::kGood, Text("ab")},
            {ua::kGood, Scalar(ua::BuiltinType::Boolean, 1)}};
  }

  // The handle is the one the plan is told to expect, not the one inside the body; a mismatch is
  // made by building the body with another.
  bool Take(const Bytes& body, std::uint32_t handle = kHandle) {
    return plan_.TakeResponse(0, handle, body.data(), body.size(), image_, result_, fault_, serviceResult_);
  }

  Bytes Image(std::size_t offset, std::size_t bytes) const { return Bytes(image_ + offset, image_ + offset + bytes); }

  ua::ReadPlan plan_;
  std::uint8_t image_[kImageSize];
  bridge::ReplyResult result_;
  ua::ResponseFault fault_ = ua::ResponseFault::None;
  std::uint32_t serviceResult_ = 0;
};

TEST_F(OpcUaReadPlanResponse, ASoundResponseLandsEveryNode) {
  ASSERT_TRUE(Take(ResponseOf(kHandle, ua::kGood, Sound())));
  EXPECT_TRUE(result_.Sound);
  ASSERT_EQ(result_.Answers, 2u);
  EXPECT_EQ(result_.Answer[0].Code, 0);
  EXPECT_EQ(result_.Answer[1].Code, 0);
  // The window starts one byte before Speed and ends one after Count, so it also shows that
  // nothing spilled over. Numbers land with their high byte first: 0x1234 becomes 12 34.
  EXPECT_EQ(Image(9, 8), (Bytes{kUntouched, 0x12, 0x34, 0x01, 0x02, 0x03, 0x04, kUntouched}));
  // A text shorter than Bytes[4] is filled up with zeros, so "ab" overwrites all four bytes and
  // leaves no old ones behind it.
  EXPECT_EQ(Image(20, 6), (Bytes{'a', 'b', 0, 0, 1, kUntouched}));
  EXPECT_EQ(plan_.DescribePart(0, 0, 0), "2 nodes, image 10..15");
}

TEST_F(OpcUaReadPlanResponse, ResponsesThatDoNotAnswerTheRequestLandNothing) {
  std::vector<Result> shortOfOne = Sound();
  shortOfOne.pop_back();
  struct Case {
    const char* what;
    Bytes body;
    std::uint32_t handle;
    ua::ResponseFault fault;
    std::uint32_t serviceResult;
  };
  // A Bad service result is reported ahead of the count: with no results at all the fault is
  // BadResult, not Count. Complete results under a Bad service result are not placed either.
  const Case cases[] = {
      {"another request's handle", ResponseOf(kHandle + 1, ua::kGood, Sound()), kHandle, ua::ResponseFault::Handle,
       ua::kGood},
      {"a result short", ResponseOf(kHandle, ua::kGood, shortOfOne), kHandle, ua::ResponseFault::Count, ua::kGood},
      {"a Bad service result", ResponseOf(kHandle, ua::kBadTooManyOperations, {}), kHandle,
       ua::ResponseFault::BadResult, ua::kBadTooManyOperations},
      {"a Bad service result with results", ResponseOf(kHandle, ua::kBadSessionIdInvalid, Sound()), kHandle,
       ua::ResponseFault::BadResult, ua::kBadSessionIdInvalid},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(Take(c.body, c.handle)) << c.what;
    EXPECT_EQ(fault_, c.fault) << c.what;
    EXPECT_EQ(serviceResult_, c.serviceResult) << c.what;
    EXPECT_FALSE(result_.Sound) << c.what;
    // Bytes 10..25 cover both areas and the byte after Flag. The image is not refilled between
    // cases, so it must stay untouched through all of them.
    EXPECT_EQ(Image(10, 16), Bytes(16, kUntouched)) << c.what;
  }
  // Only the last byte of the diagnostics count is lost, and all four results before it are whole.
  // Still nothing lands, so the response has to be decoded to its end before the first value is
  // placed.
  Bytes cut = ResponseOf(kHandle, ua::kGood, Sound());
  cut.pop_back();
  EXPECT_FALSE(Take(cut));
  EXPECT_EQ(fault_, ua::ResponseFault::Malformed);
  EXPECT_EQ(Image(10, 16), Bytes(16, kUntouched));
}

// An answer's code is the upper half of the status, so the flag bits 0x0400 on the second case
// vanish and 0x803A remains. A wrong type, an absent value and a text too long for its node all
// give 0x8074. Node numbers in the description restart in each area, so the request's fourth node
// is "node 2".
TEST_F(OpcUaReadPlanResponse, ARefusedNodeKeepsItsBytesWhileTheOthersLand) {
  struct Case {
    const char* what;
    std::size_t node;  // among the request's four
    Result result;
    std::uint16_t code;
    std::size_t answer;
    const char* part;
  };
  const Case cases[] = {
      {"a missing node",
       0,
       {ua::kBadNodeIdUnknown, {}},
       0x8034,
       0,
       "node 1 ns=3;s=\"DB1\".\"Speed\" (Int, image 10..11)"},
      {"a node not readable, with its flags",
       1,
       {ua::kBadNotReadable | 0x0400, Scalar(ua::BuiltinType::Int32, 9)},
       0x803A,
       0,
       "node 2 ns=3;s=Count (DInt, image 12..15)"},
      {"a string where an Int belongs",
       0,
       {ua::kGood, Text("fast")},
       0x8074,
       0,
       "node 1 ns=3;s=\"DB1\".\"Speed\" (Int, image 10..11)"},
      {"a Good node with no value", 3, {ua::kGood, {}}, 0x8074, 1, "node 2 ns=3;s=Flag (Bool, image 24)"},
      {"more bytes than Bytes[4]",
       2,
       {ua::kGood, Text("abcde")},
       0x8074,
       1,
       "node 1 ns=3;s=Name (Bytes[4], image 20..23)"},
  };
  for (const Case& c : cases) {
    // Earlier cases have landed values, so the image is refilled; otherwise a refused node could
    // show bytes from the case before.
    std::fill(std::begin(image_), std::end(image_), kUntouched);
    std::vector<Result> results = Sound();
    results[c.node] = c.result;
    ASSERT_TRUE(Take(ResponseOf(kHandle, ua::kGood, results))) << c.what;
    ASSERT_EQ(result_.Answers, 2u);
    EXPECT_EQ(result_.Answer[c.answer].Code, c.code) << c.what;
    // A refusal marks only its own area's answer. The other area keeps code 0 and is described as
    // a whole.
    EXPECT_EQ(result_.Answer[1 - c.answer].Code, 0) << c.what;
    EXPECT_EQ(plan_.DescribePart(0, c.answer, c.answer), c.part) << c.what;
    EXPECT_EQ(plan_.DescribePart(0, 1 - c.answer, 1 - c.answer), plan_.DescribeArea(1 - c.answer)) << c.what;
    const std::size_t offsets[] = {10, 12, 20, 24};
    const std::size_t sizes[] = {2, 4, 4, 1};
    for (std::size_t n = 0; n < 4; ++n) {
      const Bytes placed = Image(offsets[n], sizes[n]);
      if (n == c.node)
        EXPECT_EQ(placed, Bytes(sizes[n], kUntouched)) << c.what;
      else
        EXPECT_NE(placed, Bytes(sizes[n], kUntouched)) << c.what << ": node " << n;
    }
  }
}

TEST_F(OpcUaReadPlanResponse, TheFirstRefusedNodeNamesTheAnswerAndUncertainLands) {
  std::vector<Result> results = Sound();
  // The top two bits of a status give its severity: 01 is Uncertain, 10 is Bad. This value is
  // placed like a Good one and does not count as a refusal, so node 2 names the answer.
  results[0].status = 0x40900000;  // UncertainLastUsableValue: placed
  results[1] = {ua::kBadUserAccessDenied, {}};
  ASSERT_TRUE(Take(ResponseOf(kHandle, ua::kGood, results)));
  EXPECT_EQ(Image(10, 2), (Bytes{0x12, 0x34}));
  EXPECT_EQ(result_.Answer[0].Code, 0x801F);
  EXPECT_EQ(plan_.DescribePart(0, 0, 0), "node 2 ns=3;s=Count (DInt, image 12..15)");
  // Both of the area's nodes are now refused, and the earlier one in request order supplies the
  // code and the description.
  results[0] = {ua::kBadNodeIdInvalid, {}};
  ASSERT_TRUE(Take(ResponseOf(kHandle, ua::kGood, results)));
  EXPECT_EQ(result_.Answer[0].Code, 0x8033);
  EXPECT_EQ(plan_.DescribePart(0, 0, 0), "node 1 ns=3;s=\"DB1\".\"Speed\" (Int, image 10..11)");
  // The next sound reply clears the refusal.
  ASSERT_TRUE(Take(ResponseOf(kHandle, ua::kGood, Sound())));
  EXPECT_EQ(result_.Answer[0].Code, 0);
  EXPECT_EQ(plan_.DescribePart(0, 0, 0), plan_.DescribeArea(0));
}

}  // namespace
