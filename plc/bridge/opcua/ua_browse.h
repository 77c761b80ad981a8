#pragma once
// The services that find a server's nodes: Browse (the forward hierarchical
// references of nodes, each with the target's browse name, display name,
// node class and type definition), BrowseNext (the rest of a result that a
// server cut at its continuation point, and the release of such points),
// and a Read of any attributes (the listing's NodeClass, BrowseName,
// DataType, ValueRank, ArrayDimensions and Value), whose response is
// ua_services' Read response. The attribute values come as Variants; the
// helpers at the end take the structured ones out of their encoded bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ua_binary.h"
#include "ua_node_id.h"
#include "ua_services.h"
#include "ua_variant.h"

namespace ostrel::bridge::opcua {

constexpr std::uint32_t kBrowseRequestId = 527;
constexpr std::uint32_t kBrowseResponseId = 530;
constexpr std::uint32_t kBrowseNextRequestId = 533;
constexpr std::uint32_t kBrowseNextResponseId = 536;

// Well-known nodes of namespace 0.
constexpr std::uint32_t kHierarchicalReferencesId = 33;
constexpr std::uint32_t kObjectsFolderId = 85;
constexpr std::uint32_t kServerObjectId = 2253;
constexpr std::uint32_t kNamespaceArrayId = 2255;

enum class NodeClass : std::int32_t {
  Unspecified = 0,
  Object = 1,
  Variable = 2,
  Method = 4,
  ObjectType = 8,
  VariableType = 16,
  ReferenceType = 32,
  DataType = 64,
  View = 128,
};
const char* NodeClassName(NodeClass nodeClass) noexcept;

// The attributes a listing reads (the Value attribute is ua_services' kValueAttribute).
constexpr std::uint32_t kNodeClassAttribute = 2;
constexpr std::uint32_t kBrowseNameAttribute = 3;
constexpr std::uint32_t kDisplayNameAttribute = 4;
constexpr std::uint32_t kDataTypeAttribute = 14;
constexpr std::uint32_t kValueRankAttribute = 15;
constexpr std::uint32_t kArrayDimensionsAttribute = 16;

// A ReferenceDescription's fields a Browse asks for (its result mask).
enum BrowseResultBits : std::uint32_t {
  kResultReferenceType = 0x01,
  kResultIsForward = 0x02,
  kResultNodeClass = 0x04,
  kResultBrowseName = 0x08,
  kResultDisplayName = 0x10,
  kResultTypeDefinition = 0x20,
};
constexpr std::uint32_t kListingResultMask =
    kResultNodeClass | kResultBrowseName | kResultDisplayName | kResultTypeDefinition;

struct ReferenceDescription {
  NodeId ReferenceType;
  bool IsForward = true;
  ExpandedNodeId Target;
  QualifiedName BrowseName;
  LocalizedText DisplayName;
  opcua::NodeClass Class = NodeClass::Unspecified;
  ExpandedNodeId TypeDefinition;
};

struct BrowseResult {
  std::uint32_t Status = 0;
  UaBytes ContinuationPoint;  // present and not empty: BrowseNext has more
  std::vector<ReferenceDescription> References;
  bool HasMore() const noexcept { return ContinuationPoint && !ContinuationPoint->empty(); }
};

struct BrowseResponse {
  ResponseHeader Header;
  std::vector<BrowseResult> Results;
};

// Forward hierarchical references (with their subtypes) of each node, to
// nodes of every class. maxReferencesPerNode 0 leaves the cut to the server.
std::vector<std::uint8_t> EncodeBrowseRequest(const RequestHeader& header, const NodeId* nodes, std::size_t count,
                                              std::uint32_t maxReferencesPerNode);
// Count: the nodes asked for; the results answer them in order.
ResponseFault DecodeBrowseResponse(const std::uint8_t* body, std::size_t size, std::uint32_t requestHandle,
                                   std::size_t count, BrowseResponse& response);

// release: the server frees the points and answers with no references.
std::vector<std::uint8_t> EncodeBrowseNextRequest(const RequestHeader& header, bool release,
                                                  const std::vector<std::string>& continuationPoints);
ResponseFault DecodeBrowseNextResponse(const std::uint8_t* body, std::size_t size, std::uint32_t requestHandle,
                                       std::size_t count, BrowseResponse& response);

struct ReadValueId {
  NodeId Node;
  std::uint32_t Attribute = kValueAttribute;
};
// A Read of the given attributes (no timestamps); DecodeReadResponse reads its answer.
std::vector<std::uint8_t> EncodeReadAttributesRequest(const RequestHeader& header, const ReadValueId* values,
                                                      std::size_t count);

// An attribute's value out of its Variant; false when it is of another type.
bool VariantInt32(const Variant& value, std::int32_t& number);
bool VariantNodeId(const Variant& value, NodeId& node);
bool VariantQualifiedName(const Variant& value, QualifiedName& name);
bool VariantLocalizedText(const Variant& value, LocalizedText& text);
bool VariantUInt32Array(const Variant& value, std::vector<std::uint32_t>& numbers);
bool VariantStringArray(const Variant& value, std::vector<std::string>& texts);

// For tests: a BrowseResult as a server encodes it.
void WriteBrowseResult(UaWriter& writer, const BrowseResult& result);

}  // namespace ostrel::bridge::opcua
