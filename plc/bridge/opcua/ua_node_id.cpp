#include "ua_node_id.h"

#include <cstdio>

namespace ostrel::bridge::opcua {

namespace {

constexpr std::uint32_t kTwoByteMax = 0xFF;
constexpr std::uint32_t kFourByteMax = 0xFFFF;
constexpr std::uint16_t kFourByteNamespaceMax = 0xFF;

// The encoding byte with its form alone: the flags are the caller's.
std::uint8_t ShortestForm(const NodeId& node) noexcept {
  switch (node.Type) {
    case IdType::String: return kStringNodeId;
    case IdType::Guid: return kGuidNodeId;
    case IdType::Opaque: return kOpaqueNodeId;
    case IdType::Numeric: break;
  }
  if (node.Namespace == 0 && node.Numeric <= kTwoByteMax) return kTwoByteNodeId;
  if (node.Namespace <= kFourByteNamespaceMax && node.Numeric <= kFourByteMax) return kFourByteNodeId;
  return kNumericNodeId;
}

void WriteNodeIdBody(UaWriter& writer, const NodeId& node, std::uint8_t form) {
  switch (form) {
    case kTwoByteNodeId: writer.WriteByte(static_cast<std::uint8_t>(node.Numeric)); return;
    case kFourByteNodeId:
      writer.WriteByte(static_cast<std::uint8_t>(node.Namespace));
      writer.WriteUInt16(static_cast<std::uint16_t>(node.Numeric));
      return;
    default: break;
  }
  writer.WriteUInt16(node.Namespace);
  if (form == kNumericNodeId)
    writer.WriteUInt32(node.Numeric);
  else if (form == kGuidNodeId)
    writer.WriteGuid(node.GuidId);
  else
    writer.WriteString(node.Text);
}

// The id after an encoding byte whose flags are already taken off.
NodeId ReadNodeIdBody(UaReader& reader, std::uint8_t form) {
  NodeId node;
  switch (form) {
    case kTwoByteNodeId: node.Numeric = reader.ReadByte(); return node;
    case kFourByteNodeId:
      node.Namespace = reader.ReadByte();
      node.Numeric = reader.ReadUInt16();
      return node;
    case kNumericNodeId:
      node.Namespace = reader.ReadUInt16();
      node.Numeric = reader.ReadUInt32();
      return node;
    case kGuidNodeId:
      node.Namespace = reader.ReadUInt16();
      node.Type = IdType::Guid;
      node.GuidId = reader.ReadGuid();
      return node;
    case kStringNodeId:
    case kOpaqueNodeId: {
      node.Namespace = reader.ReadUInt16();
      node.Type = form == kStringNodeId ? IdType::String : IdType::Opaque;
      // A null string id is no id a server can mean; OPC UA's own decoders refuse it too.
      UaBytes text = reader.ReadBytes();
      if (!text)
        reader.Fail();
      else
        node.Text = std::move(*text);
      return node;
    }
    default: reader.Fail(); return node;
  }
}

}  // namespace

bool NodeId::operator==(const NodeId& other) const noexcept {
  if (Namespace != other.Namespace || Type != other.Type) return false;
  switch (Type) {
    case IdType::Numeric: return Numeric == other.Numeric;
    case IdType::Guid: return GuidId == other.GuidId;
    default: return Text == other.Text;
  }
}

NodeId ReadNodeId(UaReader& reader) {
  const std::uint8_t encoding = reader.ReadByte();
  if (encoding & ~kNodeIdFormMask) reader.Fail();  // the flags belong to ExpandedNodeId only
  return ReadNodeIdBody(reader, encoding & kNodeIdFormMask);
}

void WriteNodeId(UaWriter& writer, const NodeId& node) {
  const std::uint8_t form = ShortestForm(node);
  writer.WriteByte(form);
  WriteNodeIdBody(writer, node, form);
}

ExpandedNodeId ReadExpandedNodeId(UaReader& reader) {
  const std::uint8_t encoding = reader.ReadByte();
  ExpandedNodeId node;
  node.Id = ReadNodeIdBody(reader, encoding & kNodeIdFormMask);
  if (encoding & kNamespaceUriFlag) {
    node.NamespaceUri = reader.ReadBytes();
    if (!node.NamespaceUri) node.NamespaceUri = std::string();  // the flag says a URI is there
  }
  if (encoding & kServerIndexFlag) node.ServerIndex = reader.ReadUInt32();
  return node;
}

void WriteExpandedNodeId(UaWriter& writer, const ExpandedNodeId& node) {
  const std::uint8_t form = ShortestForm(node.Id);
  std::uint8_t encoding = form;
  if (node.NamespaceUri) encoding |= kNamespaceUriFlag;
  if (node.ServerIndex) encoding |= kServerIndexFlag;
  writer.WriteByte(encoding);
  WriteNodeIdBody(writer, node.Id, form);
  if (node.NamespaceUri) writer.WriteBytes(node.NamespaceUri);
  if (node.ServerIndex) writer.WriteUInt32(node.ServerIndex);
}

QualifiedName ReadQualifiedName(UaReader& reader) {
  QualifiedName name;
  name.Namespace = reader.ReadUInt16();
  name.Name = reader.ReadBytes();
  return name;
}

void WriteQualifiedName(UaWriter& writer, const QualifiedName& name) {
  writer.WriteUInt16(name.Namespace);
  writer.WriteBytes(name.Name);
}

LocalizedText ReadLocalizedText(UaReader& reader) {
  const std::uint8_t mask = reader.ReadByte();
  LocalizedText text;
  if (mask & kLocaleBit) text.Locale = reader.ReadBytes();
  if (mask & kTextBit) text.Text = reader.ReadBytes();
  return text;
}

void WriteLocalizedText(UaWriter& writer, const LocalizedText& text) {
  std::uint8_t mask = 0;
  if (text.Locale) mask |= kLocaleBit;
  if (text.Text) mask |= kTextBit;
  writer.WriteByte(mask);
  if (text.Locale) writer.WriteBytes(text.Locale);
  if (text.Text) writer.WriteBytes(text.Text);
}

std::string DescribeNodeId(const NodeId& node) {
  std::string text = node.Namespace ? "ns=" + std::to_string(node.Namespace) + ";" : std::string();
  switch (node.Type) {
    case IdType::Numeric: return text + "i=" + std::to_string(node.Numeric);
    case IdType::String: return text + "s=" + node.Text;
    case IdType::Opaque: return text + "b=(" + std::to_string(node.Text.size()) + " bytes)";
    case IdType::Guid: break;
  }
  char guid[40];
  std::snprintf(guid, sizeof guid, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", node.GuidId.Data1,
                node.GuidId.Data2, node.GuidId.Data3, node.GuidId.Data4[0], node.GuidId.Data4[1], node.GuidId.Data4[2],
                node.GuidId.Data4[3], node.GuidId.Data4[4], node.GuidId.Data4[5], node.GuidId.Data4[6],
                node.GuidId.Data4[7]);
  return text + "g=" + guid;
}

}  // namespace ostrel::bridge::opcua
