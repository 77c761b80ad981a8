// Browse, BrowseNext and the Read of attributes: requests as their bytes go
// out (laid out by hand from the services' descriptions), responses written
// out by hand byte for byte and decoded, cut anywhere (a clean refusal), and
// the attributes' values taken out of their Variants.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "status_codes.h"
#include "ua_binary.h"
#include "ua_browse.h"
#include "ua_services.h"
#include "ua_variant.h"

namespace ua = ostrel::bridge::opcua;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::uint32_t kHandle = 7;

ua::RequestHeader HeaderWith(std::uint32_t handle) {
  ua::RequestHeader header;
  header.RequestHandle = handle;
  return header;
}

// A request's start with a null token, timestamp 0 and no timeout hint.
Bytes RequestHead(std::uint16_t typeId, std::uint32_t handle) {
  Bytes head = {0x01, 0x00, static_cast<std::uint8_t>(typeId & 0xFF), static_cast<std::uint8_t>(typeId >> 8),
                0x00, 0x00};                                              // encoding id (four-byte form), null token
  head.insert(head.end(), 8, 0);                                          // timestamp
  head.insert(head.end(), {static_cast<std::uint8_t>(handle), 0, 0, 0});  // handle
  head.insert(head.end(), {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});  // diagnostics, audit, hint
  head.insert(head.end(), {0x00, 0x00, 0x00});                                // no additional header
  return head;
}

Bytes ResponseHead(std::uint32_t typeId, std::uint32_t handle, std::uint32_t result = ua::kGood) {
  Bytes body;
  ua::UaWriter writer(body);
  ua::WriteResponseStart(writer, typeId, ua::ResponseHeader{0, handle, result});
  return body;
}

void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// One BrowseResult by hand: Good, continuation point "CP", one reference
// (HasComponent i=47, forward, to ns=2;s=Speed, browse name 2:Speed,
// display name "Speed", a Variable of type i=63 BaseDataVariableType).
const Bytes kOneResultWithMore = {
    1,    0,    0,    0,                                             // one result
    0,    0,    0,    0,                                             // Good
    2,    0,    0,    0,    'C', 'P',                                // continuation point
    1,    0,    0,    0,                                             // one reference
    0x00, 47,                                                        // HasComponent
    1,                                                               // forward
    0x03, 2,    0,    5,    0,   0,   0,   'S', 'p', 'e', 'e', 'd',  // ns=2;s=Speed
    2,    0,    5,    0,    0,   0,   'S', 'p', 'e', 'e', 'd',       // 2:Speed
    0x02, 5,    0,    0,    0,   'S', 'p', 'e', 'e', 'd',            // text only
    2,    0,    0,    0,                                             // Variable
    0x00, 63,                                                        // BaseDataVariableType
    0xFF, 0xFF, 0xFF, 0xFF,                                          // no diagnostics
};

TEST(BrowseRequest, AsksForwardHierarchicalReferencesWithTheListingsFields) {
  const ua::NodeId nodes[] = {ua::NodeId::Number(0, ua::kObjectsFolderId)};
  const Bytes body = ua::EncodeBrowseRequest(HeaderWith(kHandle), nodes, 1, 100);
  Bytes expected = RequestHead(527, kHandle);
  Append(expected, {0x00, 0x00,                    // the null view
                    0,    0,    0, 0, 0, 0, 0, 0,  // view timestamp
                    0,    0,    0, 0,              // view version
                    100,  0,    0, 0,              // at most 100 references per node
                    1,    0,    0, 0,              // one node
                    0x00, 85,                      // Objects
                    0,    0,    0, 0,              // forward
                    0x00, 33,                      // HierarchicalReferences
                    1,                             // and its subtypes
                    0,    0,    0, 0,              // every node class
                    0x3C, 0,    0, 0});            // NodeClass, BrowseName, DisplayName, TypeDefinition
  EXPECT_EQ(body, expected);
}

TEST(BrowseResponse, DecodesReferencesAndTheContinuationPoint) {
  Bytes response = ResponseHead(ua::kBrowseResponseId, kHandle);
  Append(response, kOneResultWithMore);
  ua::BrowseResponse decoded;
  ASSERT_EQ(ua::DecodeBrowseResponse(response.data(), response.size(), kHandle, 1, decoded), ua::ResponseFault::None);
  ASSERT_EQ(decoded.Results.size(), 1u);
  const ua::BrowseResult& result = decoded.Results[0];
  EXPECT_TRUE(result.HasMore());
  EXPECT_EQ(*result.ContinuationPoint, "CP");
  ASSERT_EQ(result.References.size(), 1u);
  const ua::ReferenceDescription& reference = result.References[0];
  EXPECT_EQ(reference.ReferenceType, ua::NodeId::Number(0, 47));
  EXPECT_EQ(reference.Target.Id.Namespace, 2);
  EXPECT_EQ(reference.Target.Id.Type, ua::IdType::String);
  EXPECT_EQ(reference.Target.Id.Text, "Speed");
  EXPECT_EQ(reference.BrowseName, (ua::QualifiedName{2, std::string("Speed")}));
  EXPECT_EQ(*reference.DisplayName.Text, "Speed");
  EXPECT_EQ(reference.Class, ua::NodeClass::Variable);
  EXPECT_EQ(reference.TypeDefinition.Id, ua::NodeId::Number(0, 63));

  for (std::size_t cut = 0; cut < response.size(); ++cut) {
    ua::BrowseResponse partial;
    EXPECT_NE(ua::DecodeBrowseResponse(response.data(), cut, kHandle, 1, partial), ua::ResponseFault::None)
        << "cut at " << cut;
  }
}

TEST(BrowseResponse, RefusesWhatDoesNotAnswerTheRequest) {
  Bytes response = ResponseHead(ua::kBrowseResponseId, kHandle);
  Append(response, kOneResultWithMore);
  Bytes next = ResponseHead(ua::kBrowseNextResponseId, kHandle);
  Append(next, kOneResultWithMore);
  Bytes fault = ResponseHead(ua::kServiceFaultId, kHandle, ua::kBadNodeIdUnknown);
  Bytes trailing = response;
  trailing.push_back(0);
  struct Case {
    const char* what;
    const Bytes* body;
    std::uint32_t handle;
    std::size_t count;
    ua::ResponseFault fault;
  } const cases[] = {
      {"two nodes asked", &response, kHandle, 2, ua::ResponseFault::Count},
      {"another request's", &response, kHandle + 1, 1, ua::ResponseFault::Handle},
      {"BrowseNext's response", &next, kHandle, 1, ua::ResponseFault::WrongType},
      {"a service fault", &fault, kHandle, 1, ua::ResponseFault::ServiceFault},
      {"a byte past the end", &trailing, kHandle, 1, ua::ResponseFault::Malformed},
  };
  for (const Case& c : cases) {
    ua::BrowseResponse decoded;
    EXPECT_EQ(ua::DecodeBrowseResponse(c.body->data(), c.body->size(), c.handle, c.count, decoded), c.fault) << c.what;
  }
}

TEST(BrowseNext, RequestsTheRestOrReleasesThePoints) {
  const Bytes body = ua::EncodeBrowseNextRequest(HeaderWith(kHandle), true, {"CP", "Q"});
  Bytes expected = RequestHead(533, kHandle);
  Append(expected, {1,           // release
                    2, 0, 0, 0,  // two points
                    2, 0, 0, 0, 'C', 'P', 1, 0, 0, 0, 'Q'});
  EXPECT_EQ(body, expected);

  // The last part of a result: no continuation point, so nothing more to ask.
  Bytes response = ResponseHead(ua::kBrowseNextResponseId, kHandle);
  Append(response, {1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0});
  ua::BrowseResponse decoded;
  ASSERT_EQ(ua::DecodeBrowseNextResponse(response.data(), response.size(), kHandle, 1, decoded),
            ua::ResponseFault::None);
  EXPECT_FALSE(decoded.Results[0].HasMore());
  EXPECT_TRUE(decoded.Results[0].References.empty());
}

TEST(ReadAttributes, AsksEachAttributeOfEachNode) {
  const ua::ReadValueId values[] = {{ua::NodeId::Number(2, 5), ua::kDataTypeAttribute},
                                    {ua::NodeId::Number(2, 5), ua::kArrayDimensionsAttribute}};
  const Bytes body = ua::EncodeReadAttributesRequest(HeaderWith(kHandle), values, 2);
  Bytes expected = RequestHead(631, kHandle);
  Append(expected, {0,    0, 0, 0, 0,  0, 0, 0, 3,    0,    0,    0,    2, 0, 0,    0,  // age, neither, two
                    0x01, 2, 5, 0, 14, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,  // DataType
                    0x01, 2, 5, 0, 16, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(body, expected);
}

// An attribute's Variant as it comes off the wire: its bytes decoded by ReadVariant.
ua::Variant Decoded(const Bytes& bytes) {
  ua::UaReader reader(bytes.data(), bytes.size());
  ua::Variant value = ua::ReadVariant(reader);
  EXPECT_TRUE(reader.Ok());
  return value;
}

TEST(AttributeValues, ComeOutOfTheirVariants) {
  ua::NodeId dataType;
  EXPECT_TRUE(ua::VariantNodeId(Decoded({17, 0x00, 10}), dataType));  // NodeId i=10 (Float)
  EXPECT_EQ(dataType, ua::NodeId::Number(0, 10));
  EXPECT_FALSE(ua::VariantNodeId(Decoded({6, 10, 0, 0, 0}), dataType));  // an Int32 is no NodeId

  ua::QualifiedName name;
  EXPECT_TRUE(ua::VariantQualifiedName(Decoded({20, 3, 0, 2, 0, 0, 0, 'D', 'B'}), name));
  EXPECT_EQ(name, (ua::QualifiedName{3, std::string("DB")}));

  std::int32_t rank = 0;
  EXPECT_TRUE(ua::VariantInt32(Decoded({6, 0xFF, 0xFF, 0xFF, 0xFF}), rank));
  EXPECT_EQ(rank, -1);

  std::vector<std::uint32_t> dimensions;
  EXPECT_TRUE(ua::VariantUInt32Array(Decoded({0x87, 1, 0, 0, 0, 4, 0, 0, 0}), dimensions));
  EXPECT_EQ(dimensions, (std::vector<std::uint32_t>{4}));
  EXPECT_TRUE(ua::VariantUInt32Array(Decoded({0}), dimensions));  // a scalar's: none
  EXPECT_TRUE(dimensions.empty());

  std::vector<std::string> namespaces;
  EXPECT_TRUE(ua::VariantStringArray(Decoded({0x8C, 2, 0, 0, 0, 1, 0, 0, 0, 'a', 1, 0, 0, 0, 'b'}), namespaces));
  EXPECT_EQ(namespaces, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
