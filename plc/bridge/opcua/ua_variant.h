#pragma once
// Variant, DataValue, ExtensionObject and DiagnosticInfo: the self-describing
// values of the binary encoding. A Variant holds any of the 25 built-in
// types, scalar or array (with dimensions); numbers and strings are decoded,
// the structured types (NodeId, QualifiedName, DataValue, a nested Variant...)
// are checked by decoding them and kept as their encoded bytes, so that
// nothing a server sends is misread or read past, and a bridge that places
// only numbers and byte strings carries no decoder it does not need. Every
// nesting (a Variant in a DataValue in a Variant, a DiagnosticInfo's inner
// one) counts against kMaxNesting, so a hostile input cannot exhaust the stack.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ua_binary.h"
#include "ua_node_id.h"

namespace ostrel::bridge::opcua {

enum class BuiltinType : std::uint8_t {
  Null = 0,
  Boolean = 1,
  SByte = 2,
  Byte = 3,
  Int16 = 4,
  UInt16 = 5,
  Int32 = 6,
  UInt32 = 7,
  Int64 = 8,
  UInt64 = 9,
  Float = 10,
  Double = 11,
  String = 12,
  DateTime = 13,
  Guid = 14,
  ByteString = 15,
  XmlElement = 16,
  NodeId = 17,
  ExpandedNodeId = 18,
  StatusCode = 19,
  QualifiedName = 20,
  LocalizedText = 21,
  ExtensionObject = 22,
  DataValue = 23,
  Variant = 24,
  DiagnosticInfo = 25,
};
constexpr std::uint8_t kLastBuiltinType = 25;

constexpr int kMaxNesting = 16;

// Boolean, the integers, Float and Double.
bool IsNumeric(BuiltinType type) noexcept;
bool IsSignedInteger(BuiltinType type) noexcept;
bool IsUnsignedInteger(BuiltinType type) noexcept;
bool IsText(BuiltinType type) noexcept;  // String, ByteString, XmlElement
const char* BuiltinTypeName(BuiltinType type) noexcept;

struct VariantElement {
  // Boolean (0 or 1), SByte..UInt64, DateTime and StatusCode; the signed ones
  // sign-extended, so static_cast<std::int64_t> gives them back.
  std::uint64_t Integer = 0;
  double Real = 0;  // Float and Double
  // String, ByteString, XmlElement; every other type: its encoded bytes.
  UaBytes Bytes;
  bool operator==(const VariantElement& other) const noexcept {
    return Integer == other.Integer && Bytes == other.Bytes &&
           (Real == other.Real || (Real != Real && other.Real != other.Real));
  }
};

struct Variant {
  BuiltinType Type = BuiltinType::Null;
  bool IsArray = false;
  std::vector<std::int32_t> Dimensions;  // empty: no dimensions sent
  std::vector<VariantElement> Elements;  // one for a scalar, none for Null
  bool operator==(const Variant& other) const noexcept {
    return Type == other.Type && IsArray == other.IsArray && Dimensions == other.Dimensions &&
           Elements == other.Elements;
  }
};

struct DataValue {
  std::optional<Variant> Value;
  std::optional<std::uint32_t> Status;  // absent is Good
  std::optional<std::int64_t> SourceTimestamp;
  std::optional<std::uint16_t> SourcePicoseconds;
  std::optional<std::int64_t> ServerTimestamp;
  std::optional<std::uint16_t> ServerPicoseconds;
  std::uint32_t StatusOrGood() const noexcept { return Status.value_or(0); }
  bool operator==(const DataValue& other) const noexcept {
    return Value == other.Value && Status == other.Status && SourceTimestamp == other.SourceTimestamp &&
           SourcePicoseconds == other.SourcePicoseconds && ServerTimestamp == other.ServerTimestamp &&
           ServerPicoseconds == other.ServerPicoseconds;
  }
};

enum ExtensionBodyEncoding : std::uint8_t { kNoBody = 0, kBinaryBody = 1, kXmlBody = 2 };

struct ExtensionObject {
  NodeId TypeId;
  std::uint8_t Encoding = kNoBody;
  UaBytes Body;  // the encoded structure, as sent
};

// The mask bits of a Variant, a DataValue and a DiagnosticInfo.
constexpr std::uint8_t kVariantTypeMask = 0x3F;
constexpr std::uint8_t kVariantDimensionsBit = 0x40;
constexpr std::uint8_t kVariantArrayBit = 0x80;

constexpr std::uint8_t kDataValueValueBit = 0x01;
constexpr std::uint8_t kDataValueStatusBit = 0x02;
constexpr std::uint8_t kDataValueSourceTimestampBit = 0x04;
constexpr std::uint8_t kDataValueServerTimestampBit = 0x08;
constexpr std::uint8_t kDataValueSourcePicosecondsBit = 0x10;
constexpr std::uint8_t kDataValueServerPicosecondsBit = 0x20;

constexpr std::uint8_t kDiagnosticSymbolicIdBit = 0x01;
constexpr std::uint8_t kDiagnosticNamespaceUriBit = 0x02;
constexpr std::uint8_t kDiagnosticLocalizedTextBit = 0x04;
constexpr std::uint8_t kDiagnosticLocaleBit = 0x08;
constexpr std::uint8_t kDiagnosticAdditionalInfoBit = 0x10;
constexpr std::uint8_t kDiagnosticInnerStatusBit = 0x20;
constexpr std::uint8_t kDiagnosticInnerInfoBit = 0x40;

Variant ReadVariant(UaReader& reader, int depth = 0);
// The same into a value that may hold an earlier one, keeping its lists' room.
void ReadVariantInto(UaReader& reader, Variant& value, int depth = 0);
void WriteVariant(UaWriter& writer, const Variant& value);
DataValue ReadDataValue(UaReader& reader, int depth = 0);
void ReadDataValueInto(UaReader& reader, DataValue& value, int depth = 0);
void WriteDataValue(UaWriter& writer, const DataValue& value);
ExtensionObject ReadExtensionObject(UaReader& reader);
void WriteExtensionObject(UaWriter& writer, const ExtensionObject& value);
// A DiagnosticInfo has nothing the bridge places: it is only stepped over.
bool SkipDiagnosticInfo(UaReader& reader, int depth = 0);

}  // namespace ostrel::bridge::opcua
