#pragma once
// The binary encoding of node ids and the small structures built on them:
// NodeId in each of its six encodings (the writer picks the shortest),
// ExpandedNodeId with its namespace URI and server index flags,
// QualifiedName and LocalizedText.
#include <cstdint>
#include <string>

#include "ua_binary.h"

namespace ostrel::bridge::opcua {

enum class IdType : std::uint8_t { Numeric, String, Guid, Opaque };

struct NodeId {
  std::uint16_t Namespace = 0;
  IdType Type = IdType::Numeric;
  std::uint32_t Numeric = 0;
  std::string Text;  // the String id, or the Opaque id's bytes
  opcua::Guid GuidId;

  static NodeId Number(std::uint16_t ns, std::uint32_t id) {
    NodeId node;
    node.Namespace = ns;
    node.Numeric = id;
    return node;
  }
  bool IsNull() const noexcept { return Namespace == 0 && Type == IdType::Numeric && Numeric == 0; }
  bool operator==(const NodeId& other) const noexcept;
  bool operator!=(const NodeId& other) const noexcept { return !(*this == other); }
};

struct ExpandedNodeId {
  NodeId Id;
  UaBytes NamespaceUri;  // present: it names the namespace instead of Id.Namespace
  std::uint32_t ServerIndex = 0;
  bool operator==(const ExpandedNodeId& other) const noexcept {
    return Id == other.Id && NamespaceUri == other.NamespaceUri && ServerIndex == other.ServerIndex;
  }
};

struct QualifiedName {
  std::uint16_t Namespace = 0;
  UaBytes Name;
  bool operator==(const QualifiedName& other) const noexcept {
    return Namespace == other.Namespace && Name == other.Name;
  }
};

struct LocalizedText {
  UaBytes Locale;
  UaBytes Text;
  bool operator==(const LocalizedText& other) const noexcept { return Locale == other.Locale && Text == other.Text; }
};

// The NodeId encoding byte's forms and the ExpandedNodeId's flags in it.
enum NodeIdEncoding : std::uint8_t {
  kTwoByteNodeId = 0x00,
  kFourByteNodeId = 0x01,
  kNumericNodeId = 0x02,
  kStringNodeId = 0x03,
  kGuidNodeId = 0x04,
  kOpaqueNodeId = 0x05,
};
constexpr std::uint8_t kNodeIdFormMask = 0x3F;
constexpr std::uint8_t kServerIndexFlag = 0x40;
constexpr std::uint8_t kNamespaceUriFlag = 0x80;

constexpr std::uint8_t kLocaleBit = 0x01;
constexpr std::uint8_t kTextBit = 0x02;

NodeId ReadNodeId(UaReader& reader);
void WriteNodeId(UaWriter& writer, const NodeId& node);
ExpandedNodeId ReadExpandedNodeId(UaReader& reader);
void WriteExpandedNodeId(UaWriter& writer, const ExpandedNodeId& node);
QualifiedName ReadQualifiedName(UaReader& reader);
void WriteQualifiedName(UaWriter& writer, const QualifiedName& name);
LocalizedText ReadLocalizedText(UaReader& reader);
void WriteLocalizedText(UaWriter& writer, const LocalizedText& text);

// The node id in the standard text form, for log lines: "ns=3;s=Speed".
std::string DescribeNodeId(const NodeId& node);

}  // namespace ostrel::bridge::opcua
