/*
 * Reads and writes the values OPC UA services carry: Variants, DataValues and ExtensionObjects,
 * and steps over DiagnosticInfo. Scalars and arrays alike become a list of elements, with numbers
 * in Integer or Real, text in Bytes, and structured types as their raw encoded bytes, which are
 * written back unchanged. Readers report trouble only by failing the reader, so a caller must
 * check it before using what came back. Values can hold one another, so the readers pass a growing
 * depth along and fail past kMaxNesting. The Into forms decode into an existing value to reuse its
 * storage.
 */
#include "ua_variant.h"

namespace ostrel::bridge::opcua {

namespace {

// ReadDataValueInto refuses a mask with a bit outside this set, so a field added to the reader
// needs its bit here as well.
constexpr std::uint8_t kDataValueKnownBits = kDataValueValueBit | kDataValueStatusBit | kDataValueSourceTimestampBit |
                                             kDataValueServerTimestampBit | kDataValueSourcePicosecondsBit |
                                             kDataValueServerPicosecondsBit;
// SkipDiagnosticInfo refuses any other bit: it could not tell how many bytes to step over for it.
constexpr std::uint8_t kDiagnosticKnownBits =
    kDiagnosticSymbolicIdBit | kDiagnosticNamespaceUriBit | kDiagnosticLocalizedTextBit | kDiagnosticLocaleBit |
    kDiagnosticAdditionalInfoBit | kDiagnosticInnerStatusBit | kDiagnosticInnerInfoBit;
constexpr std::size_t kInt32Bytes = 4;

// The fewest bytes one element of type can take: a bound on an array's
// length before anything is reserved for it.
std::size_t MinElementBytes(BuiltinType type) noexcept {
  // These must be true minimums: a number too high would refuse sound arrays of short elements. A
  // string can be its 4-byte length alone, and a NodeId has a form of 2 bytes.
  switch (type) {
    case BuiltinType::Int16:
    case BuiltinType::UInt16:
    case BuiltinType::NodeId:
    case BuiltinType::ExpandedNodeId: return 2;
    case BuiltinType::Int32:
    case BuiltinType::UInt32:
    case BuiltinType::Float:
    case BuiltinType::StatusCode:
    case BuiltinType::String:
    case BuiltinType::ByteString:
    case BuiltinType::XmlElement: return 4;
    // A NodeId of 2 bytes and the encoding byte, with no body.
    case BuiltinType::ExtensionObject: return 3;
    // A 2-byte namespace index and the 4-byte length of the name.
    case BuiltinType::QualifiedName: return 6;
    case BuiltinType::Int64:
    case BuiltinType::UInt64:
    case BuiltinType::Double:
    case BuiltinType::DateTime: return 8;
    case BuiltinType::Guid: return kGuidBytes;
    // The one-byte numbers, and the types that may consist of a mask byte alone, such as
    // LocalizedText, DataValue, Variant and DiagnosticInfo.
    default: return 1;
  }
}

// Negative numbers keep their value in the unsigned Integer field: an Int16 of -1 is held as 64
// one bits, and WriteElement's cut to 16 bits gives 0xFFFF again. To use one as a number, cast it
// back to a signed type.
std::uint64_t SignExtended(std::int64_t value) noexcept { return static_cast<std::uint64_t>(value); }

// A structured element decoded only to find its end; the caller keeps its bytes.
void StepOverStructured(UaReader& reader, BuiltinType type, int depth) {
  // The decoded results are dropped; what counts is how far the reader moves and whether it fails.
  switch (type) {
    case BuiltinType::Guid: reader.Skip(kGuidBytes); break;
    case BuiltinType::NodeId: ReadNodeId(reader); break;
    case BuiltinType::ExpandedNodeId: ReadExpandedNodeId(reader); break;
    case BuiltinType::QualifiedName: ReadQualifiedName(reader); break;
    case BuiltinType::LocalizedText: ReadLocalizedText(reader); break;
    // Takes no depth because the body is read as plain bytes and not opened, so it cannot nest any
    // further here.
    case BuiltinType::ExtensionObject: ReadExtensionObject(reader); break;
    // The types that can hold further values get a deeper level, which is what bounds the
    // recursion back into ReadVariant.
    case BuiltinType::DataValue: ReadDataValue(reader, depth + 1); break;
    case BuiltinType::Variant: ReadVariant(reader, depth + 1); break;
    case BuiltinType::DiagnosticInfo: SkipDiagnosticInfo(reader, depth + 1); break;
    default: reader.Fail(); break;
  }
}

// Into an element that may hold an earlier value: every field is set anew.
void ReadElement(UaReader& reader, BuiltinType type, int depth, VariantElement& element) {
  element.Integer = 0;
  element.Real = 0;
  element.Bytes.reset();
  switch (type) {
    case BuiltinType::Boolean: element.Integer = reader.ReadBoolean() ? 1 : 0; break;
    case BuiltinType::SByte: element.Integer = SignExtended(reader.ReadSByte()); break;
    case BuiltinType::Byte: element.Integer = reader.ReadByte(); break;
    case BuiltinType::Int16: element.Integer = SignExtended(reader.ReadInt16()); break;
    case BuiltinType::UInt16: element.Integer = reader.ReadUInt16(); break;
    case BuiltinType::Int32: element.Integer = SignExtended(reader.ReadInt32()); break;
    case BuiltinType::UInt32:
    case BuiltinType::StatusCode: element.Integer = reader.ReadUInt32(); break;
    case BuiltinType::Int64:
    case BuiltinType::DateTime: element.Integer = SignExtended(reader.ReadInt64()); break;
    case BuiltinType::UInt64: element.Integer = reader.ReadUInt64(); break;
    // Widening to double loses nothing, so WriteElement's narrowing gives the same number back.
    case BuiltinType::Float: element.Real = reader.ReadFloat(); break;
    case BuiltinType::Double: element.Real = reader.ReadDouble(); break;
    case BuiltinType::String:
    case BuiltinType::ByteString:
    case BuiltinType::XmlElement: element.Bytes = reader.ReadBytes(); break;
    default: {
      // The start is remembered so that the bytes stepped over can be kept whole, in the form
      // WriteElement writes out again. After a failure Bytes stays null.
      const std::size_t start = reader.Position();
      StepOverStructured(reader, type, depth);
      if (reader.Ok()) element.Bytes = reader.Since(start);
      break;
    }
  }
}

void WriteElement(UaWriter& writer, BuiltinType type, const VariantElement& element) {
  switch (type) {
    case BuiltinType::Boolean: writer.WriteBoolean(element.Integer != 0); break;
    case BuiltinType::SByte:
    case BuiltinType::Byte: writer.WriteByte(static_cast<std::uint8_t>(element.Integer)); break;
    // Signed and unsigned types of one width share a cast, since only the low bits are written and
    // those are the same for both.
    case BuiltinType::Int16:
    case BuiltinType::UInt16: writer.WriteUInt16(static_cast<std::uint16_t>(element.Integer)); break;
    case BuiltinType::Int32:
    case BuiltinType::UInt32:
    case BuiltinType::StatusCode: writer.WriteUInt32(static_cast<std::uint32_t>(element.Integer)); break;
    case BuiltinType::Int64:
    case BuiltinType::UInt64:
    case BuiltinType::DateTime: writer.WriteUInt64(element.Integer); break;
    case BuiltinType::Float: writer.WriteFloat(static_cast<float>(element.Real)); break;
    case BuiltinType::Double: writer.WriteDouble(element.Real); break;
    case BuiltinType::String:
    case BuiltinType::ByteString:
    case BuiltinType::XmlElement: writer.WriteBytes(element.Bytes); break;
    default:
      // Bytes must hold one complete encoding of the type, since it goes out with no length in
      // front. A null Bytes writes nothing at all.
      if (element.Bytes)
        writer.WriteRaw(reinterpret_cast<const std::uint8_t*>(element.Bytes->data()), element.Bytes->size());
      break;
  }
}

void ReadDimensions(UaReader& reader, Variant& value) {
  const std::int32_t count = reader.ReadArrayLength(kInt32Bytes);
  // For 6 elements, dimensions 2 and 3 give 6 and pass, while 2 and 4 give 8 and fail. The product
  // is multiplied only while it is no more than the element count, so it stays far from
  // overflowing 64 bits. The elements must therefore be read before the dimensions.
  std::uint64_t product = 1;
  for (std::int32_t i = 0; i < count && reader.Ok(); ++i) {
    const std::int32_t dimension = reader.ReadInt32();
    if (dimension < 0) reader.Fail();
    value.Dimensions.push_back(dimension);
    // Bounded: the product only has to be compared with a 32-bit length.
    product = product > value.Elements.size() ? product : product * static_cast<std::uint64_t>(dimension);
  }
  // The dimensions describe the elements sent, or the input is not a Variant.
  if (count > 0 && product != value.Elements.size()) reader.Fail();
}

}  // namespace

// Boolean counts as a number here, while StatusCode and DateTime do not, although their values are
// kept in Integer too.
bool IsNumeric(BuiltinType type) noexcept {
  return type == BuiltinType::Boolean || IsSignedInteger(type) || IsUnsignedInteger(type) ||
         type == BuiltinType::Float || type == BuiltinType::Double;
}

bool IsSignedInteger(BuiltinType type) noexcept {
  return type == BuiltinType::SByte || type == BuiltinType::Int16 || type == BuiltinType::Int32 ||
         type == BuiltinType::Int64;
}

bool IsUnsignedInteger(BuiltinType type) noexcept {
  return type == BuiltinType::Byte || type == BuiltinType::UInt16 || type == BuiltinType::UInt32 ||
         type == BuiltinType::UInt64;
}

// The types whose Bytes is the content itself; for structured types Bytes is the encoded form.
bool IsText(BuiltinType type) noexcept {
  return type == BuiltinType::String || type == BuiltinType::ByteString || type == BuiltinType::XmlElement;
}

const char* BuiltinTypeName(BuiltinType type) noexcept {
  // Indexed by the type's number, so the order must follow the BuiltinType values. The 26 names
  // cover 0 to 25, and kLastBuiltinType must not go past them.
  static const char* const kNames[] = {
      "Null",          "Boolean",         "SByte",      "Byte",    "Int16",          "UInt16",     "Int32",
      "UInt32",        "Int64",           "UInt64",     "Float",   "Double",         "String",     "DateTime",
      "Guid",          "ByteString",      "XmlElement", "NodeId",  "ExpandedNodeId", "StatusCode", "QualifiedName",
      "LocalizedText", "ExtensionObject", "DataValue",  "Variant", "DiagnosticInfo"};
  const auto index = static_cast<std::uint8_t>(type);
  return index <= kLastBuiltinType ? kNames[index] : "unknown type";
}

Variant ReadVariant(UaReader& reader, int depth) {
  Variant value;
  ReadVariantInto(reader, value, depth);
  return value;
}

// The value's lists keep their room from one decoding to the next: a Read
// response decoded into the same results reply after reply allocates
// nothing for its numbers.
void ReadVariantInto(UaReader& reader, Variant& value, int depth) {
  // Everything is reset before the first check, so a value that is refused does not show what an
  // earlier decoding left.
  value.Type = BuiltinType::Null;
  value.IsArray = false;
  value.Dimensions.clear();
  value.Elements.clear();
  // Without this limit, input made of Variants inside Variants could recurse until the stack ran
  // out.
  if (depth > kMaxNesting) {
    reader.Fail();
    return;
  }
  const std::uint8_t mask = reader.ReadByte();
  const std::uint8_t typeId = mask & kVariantTypeMask;
  value.IsArray = (mask & kVariantArrayBit) != 0;
  // Null stands alone, with no array or dimensions bit beside it, and dimensions make sense only
  // for an array. A type number past the last one has no known element size, so nothing after it
  // could be read.
  if (!reader.Ok() || typeId > kLastBuiltinType || (typeId == 0 && mask != 0) ||
      ((mask & kVariantDimensionsBit) && !value.IsArray)) {
    reader.Fail();
    return;
  }
  value.Type = static_cast<BuiltinType>(typeId);
  if (value.Type == BuiltinType::Null) return;
  if (!value.IsArray) {
    // A Variant holds arrays of Variants, never a Variant alone.
    if (value.Type == BuiltinType::Variant) {
      reader.Fail();
      return;
    }
    value.Elements.resize(1);
    ReadElement(reader, value.Type, depth, value.Elements.front());
    return;
  }
  // Bounded by the bytes left, so the room made is never more than the input holds.
  const std::int32_t count = reader.ReadArrayLength(MinElementBytes(value.Type));
  // Counts the elements reached. If one fails, the loop stops and the resize below drops those
  // after it, leaving the failed one as the last. With a count of 0 or less the list stays empty
  // while IsArray remains set.
  std::int32_t read = 0;
  if (count > 0) value.Elements.resize(static_cast<std::size_t>(count));
  for (; read < count && reader.Ok(); ++read)
    ReadElement(reader, value.Type, depth, value.Elements[static_cast<std::size_t>(read)]);
  value.Elements.resize(static_cast<std::size_t>(read));
  if (mask & kVariantDimensionsBit) ReadDimensions(reader, value);
}

void WriteVariant(UaWriter& writer, const Variant& value) {
  std::uint8_t mask = static_cast<std::uint8_t>(value.Type);
  if (value.Type == BuiltinType::Null) {
    writer.WriteByte(0);
    return;
  }
  if (value.IsArray) mask |= kVariantArrayBit;
  // Dimensions on a value that is not an array are ignored, as ReadVariantInto would refuse that
  // mask. Nothing here checks that they multiply to the element count; the caller must see to it,
  // or the result will not read back.
  if (value.IsArray && !value.Dimensions.empty()) mask |= kVariantDimensionsBit;
  writer.WriteByte(mask);
  if (!value.IsArray) {
    // A scalar needs one element: only the first is written.
    if (!value.Elements.empty()) WriteElement(writer, value.Type, value.Elements.front());
    return;
  }
  writer.WriteInt32(static_cast<std::int32_t>(value.Elements.size()));
  for (const VariantElement& element : value.Elements) WriteElement(writer, value.Type, element);
  if (mask & kVariantDimensionsBit) {
    writer.WriteInt32(static_cast<std::int32_t>(value.Dimensions.size()));
    for (std::int32_t dimension : value.Dimensions) writer.WriteInt32(dimension);
  }
}

DataValue ReadDataValue(UaReader& reader, int depth) {
  DataValue value;
  ReadDataValueInto(reader, value, depth);
  return value;
}

void ReadDataValueInto(UaReader& reader, DataValue& value, int depth) {
  // Value is left out of these resets on purpose: if the new mask has a value as well, its lists
  // are reused, and otherwise it is reset below.
  value.Status.reset();
  value.SourceTimestamp.reset();
  value.SourcePicoseconds.reset();
  value.ServerTimestamp.reset();
  value.ServerPicoseconds.reset();
  const std::uint8_t mask = reader.ReadByte();
  // Bits the encoding does not define would hide fields of unknown size.
  if (depth > kMaxNesting || (mask & ~kDataValueKnownBits)) {
    value.Value.reset();
    reader.Fail();
    return;
  }
  if (mask & kDataValueValueBit) {
    // Emplacing over an existing Variant would throw away the room its lists have.
    if (!value.Value) value.Value.emplace();
    // The Variant counts as a level of its own, so a DataValue inside a Variant that holds another
    // Variant uses up two levels.
    ReadVariantInto(reader, *value.Value, depth + 1);
  } else {
    value.Value.reset();
  }
  // The fields follow one another with nothing to mark them but the mask, so this order is part of
  // the encoding, and WriteDataValue must keep to the same one.
  if (mask & kDataValueStatusBit) value.Status = reader.ReadUInt32();
  if (mask & kDataValueSourceTimestampBit) value.SourceTimestamp = reader.ReadDateTime();
  if (mask & kDataValueSourcePicosecondsBit) value.SourcePicoseconds = reader.ReadUInt16();
  if (mask & kDataValueServerTimestampBit) value.ServerTimestamp = reader.ReadDateTime();
  if (mask & kDataValueServerPicosecondsBit) value.ServerPicoseconds = reader.ReadUInt16();
}

void WriteDataValue(UaWriter& writer, const DataValue& value) {
  // Presence decides, not the value: a Status that is set to 0 is still written, and one that is
  // not set takes no bytes.
  std::uint8_t mask = 0;
  if (value.Value) mask |= kDataValueValueBit;
  if (value.Status) mask |= kDataValueStatusBit;
  if (value.SourceTimestamp) mask |= kDataValueSourceTimestampBit;
  if (value.SourcePicoseconds) mask |= kDataValueSourcePicosecondsBit;
  if (value.ServerTimestamp) mask |= kDataValueServerTimestampBit;
  if (value.ServerPicoseconds) mask |= kDataValueServerPicosecondsBit;
  writer.WriteByte(mask);
  if (value.Value) WriteVariant(writer, *value.Value);
  if (value.Status) writer.WriteUInt32(*value.Status);
  if (value.SourceTimestamp) writer.WriteDateTime(*value.SourceTimestamp);
  if (value.SourcePicoseconds) writer.WriteUInt16(*value.SourcePicoseconds);
  if (value.ServerTimestamp) writer.WriteDateTime(*value.ServerTimestamp);
  if (value.ServerPicoseconds) writer.WriteUInt16(*value.ServerPicoseconds);
}

ExtensionObject ReadExtensionObject(UaReader& reader) {
  ExtensionObject value;
  value.TypeId = ReadNodeId(reader);
  value.Encoding = reader.ReadByte();
  // Only these two encodings have a body, which is kept undecoded for whoever knows the TypeId.
  // With kNoBody it stays null, and any other encoding byte fails the reader.
  if (value.Encoding == kBinaryBody || value.Encoding == kXmlBody)
    value.Body = reader.ReadBytes();
  else if (value.Encoding != kNoBody)
    reader.Fail();
  return value;
}

void WriteExtensionObject(UaWriter& writer, const ExtensionObject& value) {
  WriteNodeId(writer, value.TypeId);
  writer.WriteByte(value.Encoding);
  // The encoding is not checked here: it must be one of the three ReadExtensionObject accepts.
  if (value.Encoding != kNoBody) writer.WriteBytes(value.Body);
}

bool SkipDiagnosticInfo(UaReader& reader, int depth) {
  const std::uint8_t mask = reader.ReadByte();
  // Each nested level needs no more than its mask byte, so without the depth limit a short input
  // could cause a very deep recursion.
  if (depth > kMaxNesting || (mask & ~kDiagnosticKnownBits)) {
    reader.Fail();
    return false;
  }
  // SymbolicId, NamespaceUri, Locale and LocalizedText: four Int32 indexes into the string table.
  const std::uint8_t indexBits[] = {kDiagnosticSymbolicIdBit, kDiagnosticNamespaceUriBit, kDiagnosticLocaleBit,
                                    kDiagnosticLocalizedTextBit};
  // The order of these four does not matter, as each is 4 bytes that are only skipped; the fields
  // after them must be taken in the encoding's order.
  for (std::uint8_t bit : indexBits)
    if (mask & bit) reader.Skip(kInt32Bytes);
  if (mask & kDiagnosticAdditionalInfoBit) reader.SkipBytes();
  if (mask & kDiagnosticInnerStatusBit) reader.Skip(kInt32Bytes);
  // The result can be ignored, since a failure inside stays with the reader and shows in the
  // return below.
  if (mask & kDiagnosticInnerInfoBit) SkipDiagnosticInfo(reader, depth + 1);
  return reader.Ok();
}

}  // namespace ostrel::bridge::opcua
