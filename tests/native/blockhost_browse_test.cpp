// blockhost browse, natively: the walk over a fake server that decodes the
// requests as a server would and answers Browse, BrowseNext and Read from
// a small address space (cutting its answers at a continuation point when
// told), the listing's lines, and the [AreaN] section's Node lines, whose
// TYPEs and node ids must parse as the bridge parses them.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "browse_area.h"
#include "browse_listing.h"
#include "browse_text.h"
#include "browse_walk.h"
#include "node_id_text.h"
#include "node_type.h"
#include "status_codes.h"
#include "ua_browse.h"

namespace ua = ostrel::bridge::opcua;
using blockhost::BrowsedNode;
using blockhost::BrowseTree;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The text is the identifier itself, quotes included: StringId(2, "\"DB1\"") is written
// ns=2;s="DB1" by FormatNodeId.
ua::NodeId StringId(std::uint16_t ns, const std::string& text) {
  ua::NodeId id;
  id.Namespace = ns;
  id.Type = ua::IdType::String;
  id.Text = text;
  return id;
}

// An element has separate slots for integers and reals, so a Float or Double goes in the third
// argument with 0 as the integer. Negative integers are passed as their unsigned 64-bit pattern.
ua::Variant Scalar(ua::BuiltinType type, std::uint64_t integer, double real = 0) {
  ua::Variant value;
  value.Type = type;
  value.Elements.push_back(ua::VariantElement{integer, real, std::nullopt});
  return value;
}

ua::Variant Text(ua::BuiltinType type, const std::string& text) {
  ua::Variant value;
  value.Type = type;
  value.Elements.push_back(ua::VariantElement{0, 0, text});
  return value;
}

// The elements count up from 1, so four of them list as [1, 2, 3, 4]. A count of 0 still marks the
// variant as an array, which the empty-array case relies on.
ua::Variant Array(ua::BuiltinType type, std::size_t count) {
  ua::Variant value;
  value.Type = type;
  value.IsArray = true;
  for (std::size_t i = 0; i < count; ++i) value.Elements.push_back(ua::VariantElement{i + 1, 0, std::nullopt});
  return value;
}

// A structured scalar (a NodeId, a QualifiedName...) as its encoded bytes.
template <typename Write>
ua::Variant Structured(ua::BuiltinType type, Write write) {
  // The writer fills these bytes through a reference, so they are copied into the variant only
  // after the callback has written them.
  Bytes bytes;
  ua::UaWriter writer(bytes);
  write(writer);
  return Text(type, std::string(bytes.begin(), bytes.end()));
}

ua::DataValue Valued(ua::Variant variant) {
  ua::DataValue value;
  value.Value = std::move(variant);
  return value;
}

// The defaults describe a plain folder: an Object without value or children. Its id is not stored
// here but is the key under which the server keeps it.
struct FakeNode {
  ua::NodeClass Class = ua::NodeClass::Object;
  std::string Name;
  ua::NodeId DataType;
  // In OPC UA -1 means a scalar and 1 an array of one dimension.
  std::int32_t ValueRank = -1;
  ua::Variant Value;
  // The fake server walks them (cppcheck does not see it through the map).
  // cppcheck-suppress unusedStructMember
  std::vector<ua::NodeId> Children;
  std::uint32_t ValueStatus = 0;  // Bad: the Value's Read is refused
};

// A server of a few nodes, speaking the services' binary encoding.
class FakeServer : public blockhost::ServiceCaller {
 public:
  // Keyed by the id's text from FormatNodeId, for example ns=2;s=PLC. Lookups have to use the same
  // function, or the same node would not be found.
  std::map<std::string, FakeNode> Nodes;
  // The position in this list is the namespace index, so the ids built with 2 belong to the
  // Siemens URI. Moving an entry changes what those ids mean.
  std::vector<std::string> Namespaces{"http://opcfoundation.org/UA/", "urn:fake",
                                      "http://www.siemens.com/simatic-s7-opcua"};
  std::size_t Cut = 0;         // references per answer; 0: all at once
  int FailBrowseNext = -1;     // this BrowseNext (counting from 0) fails as an exchange
  std::set<std::string> Open;  // continuation points given out and not yet used up or released
  int Released = 0;
  int BrowseNexts = 0;

  // Children are kept in the order of the Add calls, and the listing tests expect that order. A
  // parent must be added before its children: the last statement assigns the whole entry and would
  // wipe children linked earlier.
  void Add(const ua::NodeId& id, FakeNode node, const ua::NodeId* parent = nullptr) {
    if (parent) Nodes[blockhost::FormatNodeId(*parent)].Children.push_back(id);
    Nodes[blockhost::FormatNodeId(id)] = std::move(node);
  }

  // Handles count up from 1, and the answers carry the handle of their request back.
  ua::RequestHeader NewHeader() override {
    ua::RequestHeader header;
    header.RequestHandle = ++handle_;
    return header;
  }

  // Decodes the request's type id and header, then hands the reader to the service's own answer.
  // Returning false stands for an exchange that failed as a whole; a node that cannot be read or
  // browsed is reported by a status inside a good response instead.
  bool Call(const Bytes& request, Bytes& response, std::string& why) override {
    ua::UaReader reader(request.data(), request.size());
    const ua::NodeId type = ua::ReadNodeId(reader);
    // The binary encoding has no field names, so each header field must be read in order even if
    // unused. Skipping one would shift everything behind it, including the service's parameters.
    ua::ReadNodeId(reader);  // token
    reader.ReadDateTime();
    const std::uint32_t handle = reader.ReadUInt32();
    reader.ReadUInt32();
    reader.SkipBytes();
    reader.ReadUInt32();
    ua::ReadExtensionObject(reader);
    // The writer appends, so bytes left from an earlier answer have to go first.
    response.clear();
    ua::UaWriter writer(response);
    if (type.Numeric == ua::kReadRequestId) return AnswerRead(reader, handle, writer);
    if (type.Numeric == ua::kBrowseRequestId) return AnswerBrowse(reader, handle, writer);
    if (type.Numeric == ua::kBrowseNextRequestId) {
      // The counter moves on even for the call that fails. With FailBrowseNext at 0 only the first
      // call is lost, and a later one that releases the point is answered; with -1 none fails.
      if (BrowseNexts++ == FailBrowseNext) {
        why = "the connection was closed";
        return false;
      }
      return AnswerBrowseNext(reader, handle, writer);
    }
    why = "no such service";
    return false;
  }

 private:
  // Answers one attribute of one node. The namespace array is made from the list above because it
  // has no entry among the nodes, and an unknown node or attribute becomes a Bad status in the
  // value, not a failed call.
  ua::DataValue Attribute(const ua::NodeId& id, std::uint32_t attribute) {
    if (id == ua::NodeId::Number(0, ua::kNamespaceArrayId) && attribute == ua::kValueAttribute) {
      ua::Variant array;
      array.Type = ua::BuiltinType::String;
      array.IsArray = true;
      for (const std::string& uri : Namespaces) array.Elements.push_back(ua::VariantElement{0, 0, uri});
      return Valued(array);
    }
    const auto found = Nodes.find(blockhost::FormatNodeId(id));
    ua::DataValue value;
    if (found == Nodes.end()) {
      value.Status = ua::kBadNodeIdUnknown;
      return value;
    }
    const FakeNode& node = found->second;
    switch (attribute) {
      case ua::kNodeClassAttribute:
        value.Value = Scalar(ua::BuiltinType::Int32, static_cast<std::uint64_t>(node.Class));
        break;
      case ua::kBrowseNameAttribute:
        // The name takes the namespace of the node's id, as a FakeNode stores only the text.
        value.Value = Structured(ua::BuiltinType::QualifiedName, [&](ua::UaWriter& w) {
          ua::WriteQualifiedName(w, ua::QualifiedName{id.Namespace, node.Name});
        });
        break;
      case ua::kDisplayNameAttribute:
        value.Value = Structured(ua::BuiltinType::LocalizedText, [&](ua::UaWriter& w) {
          ua::WriteLocalizedText(w, ua::LocalizedText{std::nullopt, node.Name});
        });
        break;
      case ua::kDataTypeAttribute:
        value.Value = Structured(ua::BuiltinType::NodeId, [&](ua::UaWriter& w) { ua::WriteNodeId(w, node.DataType); });
        break;
      case ua::kValueRankAttribute:
        // The integer slot is unsigned, so a rank of -1 travels as its sign-extended 64-bit
        // pattern.
        value.Value =
            Scalar(ua::BuiltinType::Int32, static_cast<std::uint64_t>(static_cast<std::int64_t>(node.ValueRank)));
        break;
      case ua::kArrayDimensionsAttribute: break;  // none sent, as servers do for variable lengths
      case ua::kValueAttribute:
        // A refused value is sent as a status alone, while the node's other attributes still read
        // well. That lets a test have a variable with a known data type but no value.
        if (node.ValueStatus)
          value.Status = node.ValueStatus;
        else
          value.Value = node.Value;
        break;
      default: value.Status = ua::kBadAttributeIdInvalid;
    }
    return value;
  }

  // Writes one value for each node and attribute asked for, in the request's order. A Read answer
  // holds no ids, so that order is the only link back to the nodes.
  bool AnswerRead(ua::UaReader& reader, std::uint32_t handle, ua::UaWriter& writer) {
    reader.ReadDouble();
    reader.ReadInt32();
    const std::int32_t count = reader.ReadInt32();
    ua::WriteResponseStart(writer, ua::kReadResponseId, ua::ResponseHeader{0, handle, ua::kGood});
    writer.WriteInt32(count);
    for (std::int32_t i = 0; i < count; ++i) {
      const ua::NodeId id = ua::ReadNodeId(reader);
      const std::uint32_t attribute = reader.ReadUInt32();
      // The index range and the data encoding are read only to reach the next entry.
      reader.SkipBytes();
      ua::ReadQualifiedName(reader);
      ua::WriteDataValue(writer, Attribute(id, attribute));
    }
    // A null array stands for the diagnostics, which close the response and must still be present.
    writer.WriteInt32(ua::kNullLength);
    // A request that could not be decoded to its end makes the whole call fail, so an encoding
    // error in the walk does not pass as a good answer.
    return reader.Ok();
  }

  // The references of a node from the first'th on, cut at Cut.
  ua::BrowseResult ResultFrom(const std::string& key, std::size_t first) {
    // Used for both the first answer and the ones that follow, which differ only in where they
    // start. An unknown node gives a Bad status and no references.
    ua::BrowseResult result;
    const auto found = Nodes.find(key);
    if (found == Nodes.end()) {
      result.Status = ua::kBadNodeIdUnknown;
      return result;
    }
    const std::vector<ua::NodeId>& children = found->second.Children;
    // With Cut at 2 and four children, the first answer holds 0 and 1 and leaves a continuation
    // point; the second starts at 2, reaches the end and leaves none. A Cut of 0 returns all the
    // rest.
    std::size_t end = Cut && first + Cut < children.size() ? first + Cut : children.size();
    for (std::size_t i = first; i < end; ++i) {
      const FakeNode& child = Nodes[blockhost::FormatNodeId(children[i])];
      ua::ReferenceDescription reference;
      reference.ReferenceType = ua::NodeId::Number(0, 47);
      reference.Target.Id = children[i];
      reference.BrowseName = ua::QualifiedName{children[i].Namespace, child.Name};
      reference.DisplayName.Text = child.Name;
      reference.Class = child.Class;
      result.References.push_back(reference);
    }
    if (end < children.size()) {
      // The point itself carries the place to go on from: the node's key, a bar and the index of
      // the next child, such as ns=2;s=PLC|1. The set only records that it is still valid.
      result.ContinuationPoint = key + "|" + std::to_string(end);
      Open.insert(*result.ContinuationPoint);
    }
    return result;
  }

  bool AnswerBrowse(ua::UaReader& reader, std::uint32_t handle, ua::UaWriter& writer) {
    // The view and the limit on references are read past, so Cut alone decides how long an answer
    // is.
    ua::ReadNodeId(reader);
    reader.ReadDateTime();
    reader.ReadUInt32();
    reader.ReadUInt32();
    const std::int32_t count = reader.ReadInt32();
    ua::WriteResponseStart(writer, ua::kBrowseResponseId, ua::ResponseHeader{0, handle, ua::kGood});
    writer.WriteInt32(count);
    for (std::int32_t i = 0; i < count; ++i) {
      const ua::NodeId id = ua::ReadNodeId(reader);
      // Direction, reference type, class mask and the rest have no effect: the children are
      // returned whatever the walk asks for.
      reader.ReadInt32();
      ua::ReadNodeId(reader);
      reader.ReadBoolean();
      reader.ReadUInt32();
      reader.ReadUInt32();
      ua::WriteBrowseResult(writer, ResultFrom(blockhost::FormatNodeId(id), 0));
    }
    writer.WriteInt32(ua::kNullLength);
    return reader.Ok();
  }

  bool AnswerBrowseNext(ua::UaReader& reader, std::uint32_t handle, ua::UaWriter& writer) {
    // One flag applies to all the points in the request: either they are released or they are
    // continued.
    const bool release = reader.ReadBoolean();
    const std::int32_t count = reader.ReadInt32();
    ua::WriteResponseStart(writer, ua::kBrowseNextResponseId, ua::ResponseHeader{0, handle, ua::kGood});
    writer.WriteInt32(count);
    for (std::int32_t i = 0; i < count; ++i) {
      const std::string point = reader.ReadBytes().value_or(std::string());
      ua::BrowseResult result;
      // Taking the point out of the set makes it good for one use. A second use, or a use after
      // its release, gets the Bad status; continuing may put a new point in.
      if (!Open.erase(point)) {
        result.Status = 0x804A0000;  // BadContinuationPointInvalid
      } else if (release) {
        ++Released;
      } else {
        // The last bar is the one added by ResultFrom. Searching from the end keeps a node id that
        // holds a bar of its own whole.
        const std::size_t bar = point.rfind('|');
        result = ResultFrom(point.substr(0, bar), std::stoul(point.substr(bar + 1)));
      }
      ua::WriteBrowseResult(writer, result);
    }
    writer.WriteInt32(ua::kNullLength);
    return reader.Ok();
  }

  std::uint32_t handle_ = 0;
};

FakeNode Folder(const std::string& name) {
  FakeNode node;
  node.Name = name;
  return node;
}

// The data type is a numeric id in namespace 0, such as 10 for Float, 6 for Int32 or 12 for
// String. It is set apart from the value's own type, so the two can be made to differ.
FakeNode Variable(const std::string& name, std::uint32_t dataType, ua::Variant value, std::int32_t rank = -1) {
  FakeNode node;
  node.Class = ua::NodeClass::Variable;
  node.Name = name;
  node.DataType = ua::NodeId::Number(0, dataType);
  node.Value = std::move(value);
  node.ValueRank = rank;
  return node;
}

const ua::NodeId kObjects = ua::NodeId::Number(0, ua::kObjectsFolderId);
const ua::NodeId kServer = ua::NodeId::Number(0, ua::kServerObjectId);
const ua::NodeId kPlc = StringId(2, "PLC");
// The inner quotes are part of the identifier, as S7 servers write symbol names; they reappear in
// the listing and on the Node lines.
const ua::NodeId kDb1 = StringId(2, "\"DB1\"");
const ua::NodeId kSpeed = StringId(2, "\"DB1\".\"Speed\"");
const ua::NodeId kCounts = StringId(2, "\"DB1\".\"Counts\"");
const ua::NodeId kName = StringId(2, "\"DB1\".\"Name\"");
const ua::NodeId kMode = StringId(2, "\"DB1\".\"Mode\"");
const ua::NodeId kDeep = StringId(2, "\"DB1\".\"Deep\"");
const ua::NodeId kRunning = ua::NodeId::Number(1, 7);

// Objects / PLC / DB1 / {Speed, Counts, Name, Mode / Deep}, Objects / Running,
// the server's own object, and an enumeration type named by the server.
FakeServer S7Like() {
  // The order of the calls below is the order the tests expect in their listings, and each parent
  // is added before its children.
  FakeServer server;
  server.Add(kObjects, Folder("Objects"));
  server.Add(kServer, Folder("Server"), &kObjects);
  // Gives the Server object a child, so a walk that went into it would show an extra entry.
  server.Add(ua::NodeId::Number(0, 2254), Folder("ServerArray"), &kServer);
  server.Add(kPlc, Folder("PLC"), &kObjects);
  server.Add(kDb1, Folder("DB1"), &kPlc);
  server.Add(kSpeed, Variable("Speed", 10, Scalar(ua::BuiltinType::Float, 0, 12.5)), &kDb1);
  server.Add(kCounts, Variable("Counts", 4, Array(ua::BuiltinType::Int16, 4), 1), &kDb1);
  server.Add(kName, Variable("Name", 12, Text(ua::BuiltinType::String, "pump")), &kDb1);
  // Variable can only set a type from namespace 0, so the type is replaced on the next line by one
  // the server defines itself. The value stays an Int32.
  FakeNode mode = Variable("Mode", 0, Scalar(ua::BuiltinType::Int32, 2));
  mode.DataType = StringId(2, "DT_Mode");
  server.Add(kMode, mode, &kDb1);
  // Added without a parent: its name can be read by id, but no walk from Objects reaches it.
  server.Add(StringId(2, "DT_Mode"), Folder("OperatingMode"));
  // Deep hangs below a variable and not a folder, so finding it takes a walk that browses
  // variables too.
  server.Add(kDeep, Variable("Deep", 1, Scalar(ua::BuiltinType::Boolean, 1)), &kMode);
  server.Add(kRunning, Variable("Running", 1, Scalar(ua::BuiltinType::Boolean, 1)), &kObjects);
  return server;
}

// Shows the shape of a tree as text, with one dot for each level: "..DB1" is a node two levels
// below the start.
std::vector<std::string> Names(const BrowseTree& tree) {
  std::vector<std::string> names;
  for (const BrowsedNode& node : tree.Nodes)
    names.push_back(std::string(static_cast<std::size_t>(node.Depth), '.') + node.BrowseName.Name.value_or("?"));
  return names;
}

TEST(BrowseWalk, ListsTheTreeDepthFirstDownToTheDepthAsked) {
  FakeServer server = S7Like();
  struct Case {
    // Counts levels below the start node. Depth 3 reaches Mode but not Deep, which lies at level 4
    // and first appears in the last case.
    int depth;
    std::vector<std::string> names;
  } const cases[] = {
      {1, {"Objects", ".Server", ".PLC", ".Running"}},
      {3, {"Objects", ".Server", ".PLC", "..DB1", "...Speed", "...Counts", "...Name", "...Mode", ".Running"}},
      {5,
       {"Objects", ".Server", ".PLC", "..DB1", "...Speed", "...Counts", "...Name", "...Mode", "....Deep", ".Running"}},
  };
  for (const Case& c : cases) {
    BrowseTree tree;
    std::string why;
    blockhost::BrowseOptions options;
    options.Depth = c.depth;
    ASSERT_TRUE(blockhost::WalkTree(server, options, tree, why)) << why;
    EXPECT_EQ(Names(tree), c.names) << "depth " << c.depth;
    EXPECT_EQ(tree.Namespaces, server.Namespaces);
  }
}

TEST(BrowseWalk, FollowsContinuationPointsToTheEndAndLeavesNoneOpen) {
  FakeServer server = S7Like();
  // DB1 has four children, so these cuts need three, one and one further answers for it. The full
  // tree of ten nodes must come out each time.
  for (std::size_t cut : {1u, 2u, 3u}) {
    server.Cut = cut;
    BrowseTree tree;
    std::string why;
    ASSERT_TRUE(blockhost::WalkTree(server, blockhost::BrowseOptions(), tree, why)) << why;
    EXPECT_EQ(tree.Nodes.size(), 10u) << "cut at " << cut;
    EXPECT_GT(server.BrowseNexts, 0);
    // An empty set means every point given out was either followed to its end or released.
    EXPECT_TRUE(server.Open.empty());
  }
}

TEST(BrowseWalk, ReleasesTheContinuationPointOfAWalkThatFails) {
  FakeServer server = S7Like();
  // Objects has three children, so its first answer leaves one point open. The first BrowseNext
  // then fails before the server looks at that point, and only a second BrowseNext with the
  // release flag can close it.
  server.Cut = 1;
  server.FailBrowseNext = 0;
  BrowseTree tree;
  std::string why;
  EXPECT_FALSE(blockhost::WalkTree(server, blockhost::BrowseOptions(), tree, why));
  // The reason names the service that failed and then the caller's own text.
  EXPECT_EQ(why, "BrowseNext: the connection was closed");
  EXPECT_EQ(server.Released, 1);
  EXPECT_TRUE(server.Open.empty());
}

TEST(BrowseWalk, ReadsWhatEachVariableNeeds) {
  FakeServer server = S7Like();
  BrowseTree tree;
  std::string why;
  ASSERT_TRUE(blockhost::WalkTree(server, blockhost::BrowseOptions(), tree, why)) << why;
  // The pointers lead into tree.Nodes, so the tree must not change while this map is in use.
  std::map<std::string, const BrowsedNode*> byName;
  for (const BrowsedNode& node : tree.Nodes) byName[*node.BrowseName.Name] = &node;
  EXPECT_EQ(byName["Speed"]->DataTypeName, "Float");
  EXPECT_EQ(byName["Speed"]->Value.Value->Elements[0].Real, 12.5);
  EXPECT_EQ(byName["Counts"]->ValueRank, 1);
  EXPECT_EQ(byName["Counts"]->Value.Value->Elements.size(), 4u);
  EXPECT_EQ(byName["Mode"]->DataTypeName, "OperatingMode");  // the server's name of its own type
  EXPECT_EQ(byName["Server"]->NotWalked, true);              // its ServerArray is not listed
}

TEST(BrowseWalk, StartsAtANodeGivenAndSaysWhenItIsUnknown) {
  FakeServer server = S7Like();
  blockhost::BrowseOptions options;
  // The given node takes the root's place at level 0, and depths count from there: Deep is now at
  // level 2 instead of 4.
  options.Start = kDb1;
  BrowseTree tree;
  std::string why;
  ASSERT_TRUE(blockhost::WalkTree(server, options, tree, why)) << why;
  EXPECT_EQ(Names(tree), (std::vector<std::string>{"DB1", ".Speed", ".Counts", ".Name", ".Mode", "..Deep"}));

  options.Start = StringId(2, "\"DB9\"");
  EXPECT_FALSE(blockhost::WalkTree(server, options, tree, why));
  EXPECT_EQ(why, "the node ns=2;s=\"DB9\": BadNodeIdUnknown");
}

TEST(BrowseWalk, ANodeReachedTwiceIsListedOnceAndNotWalkedAgain) {
  FakeServer server = S7Like();
  // Turns Deep into an Object that leads back to DB1, two levels above it. The change is made on
  // the stored entries, under the same keys the server looks up.
  server.Nodes[blockhost::FormatNodeId(kDeep)].Class = ua::NodeClass::Object;
  server.Nodes[blockhost::FormatNodeId(kDeep)].Children.push_back(kDb1);  // a loop back up
  BrowseTree tree;
  std::string why;
  blockhost::BrowseOptions options;
  // With the greatest depth allowed, the walk has to stop because DB1 was listed before and not
  // because the levels ran out.
  options.Depth = blockhost::kMaxBrowseDepth;
  ASSERT_TRUE(blockhost::WalkTree(server, options, tree, why)) << why;
  // The usual ten nodes and DB1 a second time. It follows Deep, which is at index 8, so the repeat
  // is at index 9, with Running after it.
  EXPECT_EQ(tree.Nodes.size(), 11u);
  EXPECT_TRUE(tree.Nodes[9].ListedAbove);
  EXPECT_EQ(*tree.Nodes[9].BrowseName.Name, "DB1");
}

TEST(BrowseWalk, ManyVariablesEachWithItsOwnAttributes) {
  // More variables than one Read asks for: each batch's answers go to their own nodes.
  FakeServer server;
  server.Add(kObjects, Folder("Objects"));
  constexpr std::size_t kVariables = 150;
  for (std::size_t i = 0; i < kVariables; ++i) {
    // Every third variable is a Float and the others are Int32, while each value is the variable's
    // own index. An answer given to the wrong node therefore shows in the value and often in the
    // type too.
    const bool isFloat = i % 3 == 0;
    server.Add(ua::NodeId::Number(1, static_cast<std::uint32_t>(i)),
               Variable("V" + std::to_string(i), isFloat ? 10 : 6,
                        isFloat ? Scalar(ua::BuiltinType::Float, 0, static_cast<double>(i))
                                : Scalar(ua::BuiltinType::Int32, i)),
               &kObjects);
  }
  BrowseTree tree;
  std::string why;
  ASSERT_TRUE(blockhost::WalkTree(server, blockhost::BrowseOptions(), tree, why)) << why;
  ASSERT_EQ(tree.Nodes.size(), kVariables + 1);
  for (std::size_t i = 0; i < kVariables; ++i) {
    // Index 0 is the Objects folder, so variable i is at i + 1.
    const BrowsedNode& node = tree.Nodes[i + 1];
    EXPECT_EQ(node.Id, ua::NodeId::Number(1, static_cast<std::uint32_t>(i)));
    EXPECT_EQ(node.DataTypeName, i % 3 == 0 ? "Float" : "Int32") << i;
    // A whole Float prints without decimals, 3 and not 3.0, so one expected text serves both
    // types.
    EXPECT_EQ(blockhost::FormatDataValue(node.Value), std::to_string(i)) << i;
  }
}

TEST(BrowseListing, ANodeALineIndentedByDepth) {
  FakeServer server = S7Like();
  BrowseTree tree;
  std::string why;
  ASSERT_TRUE(blockhost::WalkTree(server, blockhost::BrowseOptions(), tree, why)) << why;
  // Node lines start with two spaces and add two for each level, so DB1 at level 2 has six. Server
  // gets a hint in place of its children, and an array's length comes from its value.
  const std::vector<std::string> expected = {
      "Namespaces:",
      "  0  http://opcfoundation.org/UA/",
      "  1  urn:fake",
      "  2  http://www.siemens.com/simatic-s7-opcua",
      "Nodes:",
      "  Objects  i=85  Object",
      "    Server  i=2253  Object (the server's own: browse --node i=2253 lists it)",
      "    PLC  ns=2;s=PLC  Object",
      "      DB1  ns=2;s=\"DB1\"  Object",
      "        Speed  ns=2;s=\"DB1\".\"Speed\"  Float = 12.5",
      "        Counts  ns=2;s=\"DB1\".\"Counts\"  Int16[4] = [1, 2, 3, 4]",
      "        Name  ns=2;s=\"DB1\".\"Name\"  String = \"pump\"",
      "        Mode  ns=2;s=\"DB1\".\"Mode\"  OperatingMode = 2",
      "          Deep  ns=2;s=\"DB1\".\"Deep\"  Boolean = true",
      "    Running  ns=1;i=7  Boolean = true",
  };
  EXPECT_EQ(blockhost::TreeLines(tree), expected);
}

TEST(BrowseListing, EndpointsWithTheirSecurityAndUserTokens) {
  ua::EndpointDescription none;
  none.EndpointUrl = "opc.tcp://plc:4840";
  none.SecurityMode = ua::MessageSecurityMode::None;
  none.SecurityPolicyUri = "http://opcfoundation.org/UA/SecurityPolicy#None";
  // The second token names a policy of its own for the password, which the line shows by the part
  // behind the "#".
  none.UserTokens = {{"a", ua::UserTokenType::Anonymous, ""},
                     {"u", ua::UserTokenType::UserName, "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256"}};
  // Starts as a copy, so only the fields that differ are set and the URL stays the same. Its token
  // has an empty policy, which the line words as the channel's own.
  ua::EndpointDescription signing = none;
  signing.SecurityMode = ua::MessageSecurityMode::SignAndEncrypt;
  signing.SecurityPolicyUri = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
  signing.UserTokens = {{"u", ua::UserTokenType::UserName, ""}};
  EXPECT_EQ(blockhost::EndpointLines({none, signing}),
            (std::vector<std::string>{
                "Endpoints:", "  opc.tcp://plc:4840  None  None  users: Anonymous, UserName (password Basic256Sha256)",
                "  opc.tcp://plc:4840  SignAndEncrypt  Basic256Sha256  users: UserName (password as the channel)"}));
}

// Makes a node as a walk would leave it, without a server. The type name is "T" throughout, so a
// suggested type can only come from the data type, the rank and the value.
BrowsedNode VariableNode(std::uint32_t dataType, ua::Variant value, std::int32_t rank = -1) {
  BrowsedNode node;
  node.Class = ua::NodeClass::Variable;
  node.DataType = ua::NodeId::Number(0, dataType);
  node.DataTypeName = "T";
  node.ValueRank = rank;
  node.Value.Value = std::move(value);
  return node;
}

TEST(BrowseArea, TypeFromTheDataTypeAndTheValuesLength) {
  // Six elements in two rows of three. The rank of 2 is what makes it a matrix, which a node
  // line's TYPE cannot express.
  ua::Variant matrix = Array(ua::BuiltinType::Float, 6);
  matrix.Dimensions = {2, 3};
  // Built by hand because Array fills its elements with integers only.
  ua::Variant texts;
  texts.Type = ua::BuiltinType::String;
  texts.IsArray = true;
  texts.Elements.resize(2);
  // The value decides where the data type alone cannot: BaseDataType with a Double in it becomes
  // LReal, and a String of four characters becomes Bytes[4]. Arrays and texts take their length
  // from the value, so an empty or unread one gives no type, while a scalar does not need it.
  struct Case {
    const char* what;
    BrowsedNode node;
    const char* type;  // nullptr: a comment
  } const cases[] = {
      {"Float", VariableNode(10, Scalar(ua::BuiltinType::Float, 0, 1)), "Real"},
      {"Double", VariableNode(11, Scalar(ua::BuiltinType::Double, 0, 1)), "LReal"},
      {"Boolean", VariableNode(1, Scalar(ua::BuiltinType::Boolean, 1)), "Bool"},
      {"SByte", VariableNode(2, Scalar(ua::BuiltinType::SByte, 1)), "SInt"},
      {"UInt16", VariableNode(5, Scalar(ua::BuiltinType::UInt16, 1)), "Word"},
      {"Int32", VariableNode(6, Scalar(ua::BuiltinType::Int32, 1)), "DInt"},
      {"UInt32", VariableNode(7, Scalar(ua::BuiltinType::UInt32, 1)), "DWord"},
      {"Int64", VariableNode(8, Scalar(ua::BuiltinType::Int64, 1)), "LInt"},
      {"Int16[4]", VariableNode(4, Array(ua::BuiltinType::Int16, 4), 1), "Int[4]"},
      {"Byte[3]", VariableNode(3, Array(ua::BuiltinType::Byte, 3), 1), "Byte[3]"},
      {"String", VariableNode(12, Text(ua::BuiltinType::String, "pump")), "Bytes[4]"},
      {"ByteString", VariableNode(15, Text(ua::BuiltinType::ByteString, "\x01\x02\x03")), "Bytes[3]"},
      {"an enumeration comes as Int32", VariableNode(29, Scalar(ua::BuiltinType::Int32, 1)), "DInt"},
      {"BaseDataType holding a Double", VariableNode(24, Scalar(ua::BuiltinType::Double, 0, 1)), "LReal"},
      {"an empty String", VariableNode(12, Text(ua::BuiltinType::String, "")), nullptr},
      {"a LocalizedText", VariableNode(21, Text(ua::BuiltinType::LocalizedText, "\x00")), nullptr},
      {"a structure", VariableNode(22, Text(ua::BuiltinType::ExtensionObject, "")), nullptr},
      {"a matrix", VariableNode(10, matrix, 2), nullptr},
      {"an array of Strings", VariableNode(12, texts, 1), nullptr},
      {"an empty array", VariableNode(4, Array(ua::BuiltinType::Int16, 0), 1), nullptr},
      {"an array whose read failed", VariableNode(4, ua::Variant(), 1), nullptr},
  };
  for (const Case& c : cases) {
    std::string type, why;
    const bool fits = blockhost::SuggestNodeType(c.node, type, why);
    if (!c.type) {
      // A refusal must come with a reason, since that text is all a user gets in place of a node
      // line.
      EXPECT_FALSE(fits) << c.what << " got " << type;
      EXPECT_FALSE(why.empty()) << c.what;
      continue;
    }
    ASSERT_TRUE(fits) << c.what << ": " << why;
    EXPECT_EQ(type, c.type) << c.what;
    // A suggested type is worth pasting only if the bridge's own parser accepts it, so each one
    // goes through that parser.
    ua::NodeType parsed;
    EXPECT_TRUE(ua::ParseNodeType(type, parsed, why)) << c.what << ": " << why;
  }
}

TEST(BrowseArea, ASectionToPasteWithIdsInThePlcsNamespace) {
  FakeServer server = S7Like();
  // A string id that looks like a numeric one. It has to be written s=i=odd, as i=odd without the
  // prefix would read as a number.
  server.Add(StringId(2, "i=odd"), Variable("Odd", 6, Scalar(ua::BuiltinType::Int32, 1)), &kObjects);
  // Its value cannot be read, but the data type still gives DInt, so the node is listed with a
  // remark above it instead of being left out.
  FakeNode secret = Variable("Secret", 6, ua::Variant());
  secret.ValueStatus = ua::kBadNotReadable;
  server.Add(StringId(1, "Secret"), secret, &kObjects);
  // No TYPE holds a DateTime, so this node becomes a comment and uses up no node number.
  server.Add(ua::NodeId::Number(0, 2258), Variable("CurrentTime", 13, Scalar(ua::BuiltinType::DateTime, 1)), &kObjects);
  // This one would fit DWord, yet it lies in namespace 0. The section leaves such nodes out and
  // shows the line that would read them.
  server.Add(ua::NodeId::Number(0, 2259), Variable("ServerSeconds", 7, Scalar(ua::BuiltinType::UInt32, 1)),
             &kObjects);
  BrowseTree tree;
  std::string why;
  ASSERT_TRUE(blockhost::WalkTree(server, blockhost::BrowseOptions(), tree, why)) << why;
  blockhost::AreaSection section;
  // These numbers only set the headings and the PLC= line; the nodes are numbered from 1 in any
  // case.
  section.Area = 3;
  section.Plc = 2;
  ASSERT_TRUE(blockhost::ParseEndpointUrl("opc.tcp://10.0.0.5:4841/ua", section.Endpoint, why));
  const std::vector<std::string> lines = blockhost::AreaLines(tree, section);
  // The Siemens namespace is given once for the PLC, and ids in it are written without a prefix.
  // Ids from another namespace carry its URI, as in nsu=urn:fake;i=7, so they do not depend on the
  // server's index for it.
  const std::vector<std::string> expected = {
      "[PLC2]",
      "Protocol=OpcUa",
      "Host=10.0.0.5",
      "Port=4841",
      "EndpointPath=ua",
      "Namespace=http://www.siemens.com/simatic-s7-opcua",
      "Security=None",
      "[Area3]",
      "PLC=2",
      "ImageOffset=0",
      "Node1=Real \"DB1\".\"Speed\"",
      "Node2=Int[4] \"DB1\".\"Counts\"",
      "; Bytes[n]: n is the value's length now; a longer value is refused: give the longest it gets",
      "Node3=Bytes[4] \"DB1\".\"Name\"",
      "Node4=DInt \"DB1\".\"Mode\"",
      "Node5=Bool \"DB1\".\"Deep\"",
      "Node6=Bool nsu=urn:fake;i=7",
      "Node7=DInt s=i=odd",
      "; the next node answers BadNotReadable now",
      "Node8=DInt nsu=urn:fake;s=Secret",
      "; ns=0;i=2258: a DateTime, which no TYPE holds",
      "; ServerSeconds, the server's own (namespace 0), left out: NodeN=DWord ns=0;i=2259 reads it",
  };
  EXPECT_EQ(lines, expected);
  // Each Node line parses as the bridge parses it, to the node it was found as.
  for (const std::string& line : lines) {
    // Skips headings, settings and the comment lines, which begin with a semicolon.
    if (line.rfind("Node", 0) != 0) continue;
    ua::NodeLine node;
    // Cuts at the first equals sign only, because the ids hold more of them: Node7 leaves "DInt
    // s=i=odd" for the parser.
    EXPECT_TRUE(ua::ParseNodeLine(line.substr(line.find('=') + 1), node, why)) << line << ": " << why;
  }
}

TEST(BrowseText, NodeIdsInTheFormANodeLineTakesBack) {
  ua::NodeId opaque;
  opaque.Namespace = 4;
  opaque.Type = ua::IdType::Opaque;
  // The length is given because the first byte is zero; without it the string would end there and
  // be empty.
  opaque.Text = std::string("\x00\xFF\x10\x20", 4);
  ua::NodeId guid;
  guid.Type = ua::IdType::Guid;
  guid.GuidId = ua::Guid{0xC496578A, 0x0DFE, 0x4B8F, {0x87, 0x0A, 0x74, 0x52, 0x38, 0xC6, 0xAE, 0xAE}};
  // An id in namespace 0 is written without an ns= part, which is why the first and last texts
  // have none.
  struct Case {
    ua::NodeId id;
    const char* text;
  } const cases[] = {
      {ua::NodeId::Number(0, 85), "i=85"},
      {ua::NodeId::Number(3, 1001), "ns=3;i=1001"},
      {StringId(3, "\"DB1\".\"Speed\""), "ns=3;s=\"DB1\".\"Speed\""},
      {opaque, "ns=4;b=AP8QIA=="},
      {guid, "g=C496578A-0DFE-4B8F-870A-745238C6AEAE"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(blockhost::FormatNodeId(c.id), c.text);
    ua::NodeIdText parsed;
    std::string why;
    // Checked in both directions, so the text the listing prints leads back to the same id when it
    // is pasted into a node line.
    ASSERT_TRUE(ua::ParseNodeIdText(c.text, parsed, why)) << c.text << ": " << why;
    EXPECT_EQ(parsed.Id, c.id) << c.text;
  }
  // Lengths 0 to 4 go through each kind of padding: one byte needs two equals signs, two bytes
  // need one, three need none, and four start a second group.
  for (const char* bytes : {"", "a", "ab", "abc", "abcd"}) {
    std::string back;
    EXPECT_TRUE(ua::DecodeBase64(blockhost::EncodeBase64(bytes), back));
    EXPECT_EQ(back, bytes);
  }
}

TEST(BrowseText, ValuesAsTheListingShowsThem) {
  ua::DataValue bad;
  bad.Status = ua::kBadNotReadable;
  // 0.1f widened to a double is about 0.10000000149, so a Float must be printed at its own
  // precision to give 0.1. A DateTime counts steps of 100 nanoseconds from the start of 1601. Long
  // arrays show their first eight elements and the full count.
  struct Case {
    ua::DataValue value;
    const char* text;
  } const cases[] = {
      {Valued(Scalar(ua::BuiltinType::Int16, static_cast<std::uint64_t>(-5))), "-5"},
      {Valued(Scalar(ua::BuiltinType::Float, 0, 0.1f)), "0.1"},
      {Valued(Text(ua::BuiltinType::ByteString, "\x01\xAB")), "0x01AB (2 bytes)"},
      {Valued(Array(ua::BuiltinType::Byte, 10)), "[1, 2, 3, 4, 5, 6, 7, 8, ... (10 elements)]"},
      {Valued(Scalar(ua::BuiltinType::DateTime, 132539328000000000ull)), "2021-01-01 00:00:00 UTC"},
      {bad, "(BadNotReadable)"},
      {ua::DataValue(), "(no value)"},
  };
  for (const Case& c : cases) EXPECT_EQ(blockhost::FormatDataValue(c.value), c.text);
}

TEST(BrowseArea, EndpointUrls) {
  // A missing port becomes 4840, the one registered for OPC UA, and the path is kept without its
  // leading slash. Another scheme, an empty host, port 0 and a port above 65535 are refused.
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    std::uint16_t port;
    const char* path;
  } const cases[] = {
      {"opc.tcp://192.168.0.1", true, "192.168.0.1", 4840, ""},
      {"opc.tcp://plc:4841", true, "plc", 4841, ""},
      {"opc.tcp://plc:4840/UA/Server", true, "plc", 4840, "UA/Server"},
      {"http://plc:4840", false, "", 0, ""},
      {"opc.tcp://:4840", false, "", 0, ""},
      {"opc.tcp://plc:0", false, "", 0, ""},
      {"opc.tcp://plc:70000", false, "", 0, ""},
  };
  for (const Case& c : cases) {
    blockhost::EndpointUrl url;
    std::string why;
    EXPECT_EQ(blockhost::ParseEndpointUrl(c.text, url, why), c.ok) << c.text;
    // For a refused URL only the result counts; what the parser leaves in its fields is not
    // compared.
    if (!c.ok) continue;
    EXPECT_EQ(url.Host, c.host);
    EXPECT_EQ(url.Port, c.port);
    EXPECT_EQ(url.Path, c.path);
  }
}

}  // namespace
