#pragma once
// An OPC UA area's Node lines: "TYPE NODEID", where TYPE says how the value
// lands in the image (high byte first, as an S7 data block holds it) and
// NODEID is the standard text form. The nodes follow each other from the
// area's ImageOffset in their order, each taking its TYPE's size, with no
// padding, so a user can count a node's offset by hand.
//   Bool/Boolean, Byte, SInt/SByte       1 byte
//   Int/Int16, Word/UInt16               2
//   DInt/Int32, DWord/UInt32, Real/Float 4
//   LInt/Int64, LReal/Double             8
//   TYPE[n]   an array of n
//   Bytes[n]  a ByteString, String or Byte array in n bytes, zero-filled
//   TYPE*F    a numeric TYPE: the value times F first ("Int*10")
// Names are matched without regard to case, as the other keys' values are.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "node_id_text.h"

namespace ostrel::bridge::opcua {

enum class ImageType : std::uint8_t { Bool, Byte, SInt, Int, Word, DInt, DWord, Real, LInt, LReal, Bytes };

// The longest array or byte run one node may take: the whole image.
constexpr std::uint32_t kMaxNodeElements = 65536;

struct NodeType {
  ImageType Type = ImageType::Byte;
  bool IsArray = false;     // TYPE[n]: the value must be an array of Count
  std::uint32_t Count = 1;  // elements, or the bytes of Bytes[n]
  double Scale = 1;         // TYPE*F
  bool Scaled = false;
  std::size_t ElementBytes() const noexcept;
  std::size_t Bytes() const noexcept { return ElementBytes() * Count; }
};

bool ParseNodeType(const std::string& text, NodeType& type, std::string& why);
// The type as a user would write it: "Int[4]*10".
std::string DescribeNodeType(const NodeType& type);
const char* ImageTypeName(ImageType type) noexcept;

struct NodeLine {
  NodeType Type;
  NodeIdText Id;
  std::string IdText;           // as written, for the log
  std::size_t ImageOffset = 0;  // set by LayOutNodes
};

// "Int*10 ns=3;s=\"DB1\".\"Speed\"": the TYPE, blanks, then the node id.
bool ParseNodeLine(const std::string& line, NodeLine& node, std::string& why);

// Each node's ImageOffset from imageOffset on, in order; false, with why,
// when the nodes run past imageSize.
bool LayOutNodes(std::vector<NodeLine>& nodes, std::size_t imageOffset, std::size_t imageSize, std::string& why);

}  // namespace ostrel::bridge::opcua
