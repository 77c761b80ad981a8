#include "ua_browse.h"

namespace ostrel::bridge::opcua {

namespace {

constexpr std::int32_t kBrowseForward = 0;
constexpr std::uint32_t kAllNodeClasses = 0;
// The smallest encodings: a BrowseResult (status, null point, null array),
// a ReferenceDescription, a ByteString and a DiagnosticInfo.
constexpr std::size_t kMinBrowseResultBytes = 12;
constexpr std::size_t kMinReferenceBytes = 16;
constexpr std::size_t kMinDiagnosticBytes = 1;

ReferenceDescription ReadReference(UaReader& reader) {
  ReferenceDescription reference;
  reference.ReferenceType = ReadNodeId(reader);
  reference.IsForward = reader.ReadBoolean();
  reference.Target = ReadExpandedNodeId(reader);
  reference.BrowseName = ReadQualifiedName(reader);
  reference.DisplayName = ReadLocalizedText(reader);
  reference.Class = static_cast<NodeClass>(reader.ReadInt32());
  reference.TypeDefinition = ReadExpandedNodeId(reader);
  return reference;
}

BrowseResult ReadBrowseResult(UaReader& reader) {
  BrowseResult result;
  result.Status = reader.ReadUInt32();
  result.ContinuationPoint = reader.ReadBytes();
  const std::int32_t count = reader.ReadArrayLength(kMinReferenceBytes);
  for (std::int32_t i = 0; i < count && reader.Ok(); ++i) result.References.push_back(ReadReference(reader));
  return result;
}

// Browse and BrowseNext answer alike: results, then diagnostics, nothing after.
ResponseFault DecodeBrowseResults(const std::uint8_t* body, std::size_t size, std::uint32_t typeId,
                                  std::uint32_t requestHandle, std::size_t count, BrowseResponse& response) {
  UaReader reader(body, size);
  const ResponseFault start = ReadResponseStart(reader, typeId, requestHandle, response.Header);
  if (start != ResponseFault::None) return start;
  const std::int32_t results = reader.ReadArrayLength(kMinBrowseResultBytes);
  if (!reader.Ok()) return ResponseFault::Malformed;
  if (static_cast<std::size_t>(results < 0 ? 0 : results) != count) return ResponseFault::Count;
  for (std::size_t i = 0; i < count && reader.Ok(); ++i) response.Results.push_back(ReadBrowseResult(reader));
  const std::int32_t diagnostics = reader.ReadArrayLength(kMinDiagnosticBytes);
  for (std::int32_t i = 0; i < diagnostics && reader.Ok(); ++i) SkipDiagnosticInfo(reader);
  return reader.Ok() && reader.Remaining() == 0 ? ResponseFault::None : ResponseFault::Malformed;
}

// The one element of a scalar of the given type, or nullptr.
const VariantElement* ScalarOf(const Variant& value, BuiltinType type) {
  if (value.Type != type || value.IsArray || value.Elements.size() != 1) return nullptr;
  return &value.Elements.front();
}

// A structured scalar kept as its encoded bytes, decoded by read, whole.
template <typename T, typename ReadFunction>
bool DecodeScalar(const Variant& value, BuiltinType type, ReadFunction read, T& out) {
  const VariantElement* element = ScalarOf(value, type);
  if (!element || !element->Bytes) return false;
  UaReader reader(reinterpret_cast<const std::uint8_t*>(element->Bytes->data()), element->Bytes->size());
  out = read(reader);
  return reader.Ok() && reader.Remaining() == 0;
}

void WriteReference(UaWriter& writer, const ReferenceDescription& reference) {
  WriteNodeId(writer, reference.ReferenceType);
  writer.WriteBoolean(reference.IsForward);
  WriteExpandedNodeId(writer, reference.Target);
  WriteQualifiedName(writer, reference.BrowseName);
  WriteLocalizedText(writer, reference.DisplayName);
  writer.WriteInt32(static_cast<std::int32_t>(reference.Class));
  WriteExpandedNodeId(writer, reference.TypeDefinition);
}

}  // namespace

const char* NodeClassName(NodeClass nodeClass) noexcept {
  switch (nodeClass) {
    case NodeClass::Unspecified: return "Unspecified";
    case NodeClass::Object: return "Object";
    case NodeClass::Variable: return "Variable";
    case NodeClass::Method: return "Method";
    case NodeClass::ObjectType: return "ObjectType";
    case NodeClass::VariableType: return "VariableType";
    case NodeClass::ReferenceType: return "ReferenceType";
    case NodeClass::DataType: return "DataType";
    case NodeClass::View: return "View";
  }
  return "?";
}

std::vector<std::uint8_t> EncodeBrowseRequest(const RequestHeader& header, const NodeId* nodes, std::size_t count,
                                              std::uint32_t maxReferencesPerNode) {
  std::vector<std::uint8_t> body;
  UaWriter writer(body);
  WriteRequestStart(writer, kBrowseRequestId, header);
  WriteNodeId(writer, NodeId());  // the view: the whole address space
  writer.WriteDateTime(0);
  writer.WriteUInt32(0);  // view version
  writer.WriteUInt32(maxReferencesPerNode);
  writer.WriteInt32(static_cast<std::int32_t>(count));
  for (std::size_t i = 0; i < count; ++i) {
    WriteNodeId(writer, nodes[i]);
    writer.WriteInt32(kBrowseForward);
    WriteNodeId(writer, NodeId::Number(0, kHierarchicalReferencesId));
    writer.WriteBoolean(true);  // with the subtypes: Organizes, HasComponent, HasProperty...
    writer.WriteUInt32(kAllNodeClasses);
    writer.WriteUInt32(kListingResultMask);
  }
  return body;
}

ResponseFault DecodeBrowseResponse(const std::uint8_t* body, std::size_t size, std::uint32_t requestHandle,
                                   std::size_t count, BrowseResponse& response) {
  return DecodeBrowseResults(body, size, kBrowseResponseId, requestHandle, count, response);
}

std::vector<std::uint8_t> EncodeBrowseNextRequest(const RequestHeader& header, bool release,
                                                  const std::vector<std::string>& continuationPoints) {
  std::vector<std::uint8_t> body;
  UaWriter writer(body);
  WriteRequestStart(writer, kBrowseNextRequestId, header);
  writer.WriteBoolean(release);
  writer.WriteInt32(static_cast<std::int32_t>(continuationPoints.size()));
  for (const std::string& point : continuationPoints) writer.WriteString(point);
  return body;
}

ResponseFault DecodeBrowseNextResponse(const std::uint8_t* body, std::size_t size, std::uint32_t requestHandle,
                                       std::size_t count, BrowseResponse& response) {
  return DecodeBrowseResults(body, size, kBrowseNextResponseId, requestHandle, count, response);
}

std::vector<std::uint8_t> EncodeReadAttributesRequest(const RequestHeader& header, const ReadValueId* values,
                                                      std::size_t count) {
  std::vector<std::uint8_t> body;
  UaWriter writer(body);
  WriteRequestStart(writer, kReadRequestId, header);
  writer.WriteDouble(0);  // max age: a fresh value
  writer.WriteInt32(kTimestampsNeither);
  writer.WriteInt32(static_cast<std::int32_t>(count));
  for (std::size_t i = 0; i < count; ++i) {
    WriteNodeId(writer, values[i].Node);
    writer.WriteUInt32(values[i].Attribute);
    writer.WriteBytes(std::nullopt);              // index range: the whole value
    WriteQualifiedName(writer, QualifiedName());  // the default data encoding
  }
  return body;
}

bool VariantInt32(const Variant& value, std::int32_t& number) {
  const VariantElement* element = ScalarOf(value, BuiltinType::Int32);
  if (!element) return false;
  number = static_cast<std::int32_t>(static_cast<std::int64_t>(element->Integer));
  return true;
}

bool VariantNodeId(const Variant& value, NodeId& node) {
  return DecodeScalar(
      value, BuiltinType::NodeId, [](UaReader& reader) { return ReadNodeId(reader); }, node);
}

bool VariantQualifiedName(const Variant& value, QualifiedName& name) {
  return DecodeScalar(
      value, BuiltinType::QualifiedName, [](UaReader& reader) { return ReadQualifiedName(reader); }, name);
}

bool VariantLocalizedText(const Variant& value, LocalizedText& text) {
  return DecodeScalar(
      value, BuiltinType::LocalizedText, [](UaReader& reader) { return ReadLocalizedText(reader); }, text);
}

bool VariantUInt32Array(const Variant& value, std::vector<std::uint32_t>& numbers) {
  numbers.clear();
  if (value.Type == BuiltinType::Null) return true;  // no dimensions known
  if (value.Type != BuiltinType::UInt32 || !value.IsArray) return false;
  for (const VariantElement& element : value.Elements) numbers.push_back(static_cast<std::uint32_t>(element.Integer));
  return true;
}

bool VariantStringArray(const Variant& value, std::vector<std::string>& texts) {
  texts.clear();
  if (value.Type != BuiltinType::String || !value.IsArray) return false;
  for (const VariantElement& element : value.Elements) texts.push_back(element.Bytes.value_or(std::string()));
  return true;
}

void WriteBrowseResult(UaWriter& writer, const BrowseResult& result) {
  writer.WriteUInt32(result.Status);
  writer.WriteBytes(result.ContinuationPoint);
  writer.WriteInt32(static_cast<std::int32_t>(result.References.size()));
  for (const ReferenceDescription& reference : result.References) WriteReference(writer, reference);
}

}  // namespace ostrel::bridge::opcua
