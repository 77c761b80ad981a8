/*
 * Turns OPC UA node ids and values into short readable text. FormatDataValue is the entry for
 * values: it deals with a bad status and a missing value first, then passes each element to
 * FormatElement, which picks a formatter by built-in type and hands types kept in encoded form to
 * FormatStructured. That one decodes the bytes and may come back to FormatNodeId, which shares
 * FormatIdentifier with callers that write the namespace themselves. Long text, byte strings and
 * arrays are cut, and the full size is stated.
 */
#include "browse_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "status_codes.h"
#include "ua_browse.h"

namespace blockhost {

namespace ua = ostrel::bridge::opcua;

namespace {

constexpr char kBase64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr unsigned kBase64Bits = 6;
constexpr unsigned kBase64Mask = 0x3F;
constexpr std::size_t kBytesPerGroup = 3;
// A listing's line stays readable: longer text, byte strings and arrays are cut.
constexpr std::size_t kShownTextChars = 60;
constexpr std::size_t kShownBytes = 16;
constexpr std::size_t kShownElements = 8;
// DateTime: 100 ns ticks since 1601-01-01; days from there to 1970-01-01.
constexpr std::int64_t kTicksPerSecond = 10000000;
constexpr std::int64_t kSecondsPerDay = 86400;
// 369 years of 365 days plus 89 leap days: 92 years divisible by 4, less 1700, 1800 and 1900.
constexpr std::int64_t kDaysFrom1601To1970 = 134774;

std::string FormatGuid(const ua::Guid& guid) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", guid.Data1, guid.Data2,
                guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                guid.Data4[6], guid.Data4[7]);
  return text;
}

// Seven significant digits for a Float, fifteen for a Double: with fifteen, a Float of 0.1 would
// show as 0.100000001490116.
std::string FormatReal(double value, bool isFloat) {
  char text[40];
  std::snprintf(text, sizeof text, isFloat ? "%.7g" : "%.15g", value);
  return text;
}

std::string Quoted(const std::string& text) {
  if (text.size() <= kShownTextChars) return "\"" + text + "\"";
  return "\"" + text.substr(0, kShownTextChars) + "\"... (" + std::to_string(text.size()) + " characters)";
}

std::string Hex(const std::string& bytes) {
  std::string text = "0x";
  char pair[3];
  for (std::size_t i = 0; i < bytes.size() && i < kShownBytes; ++i) {
    // The cast keeps a signed char from widening to a negative number: 0x80 would become FFFFFF80
    // and be cut to FF in pair.
    std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned char>(bytes[i]));
    text += pair;
  }
  if (bytes.size() > kShownBytes) text += "...";
  return text + " (" + std::to_string(bytes.size()) + " bytes)";
}

// Proleptic Gregorian calendar from days since 1970-01-01 (the usual era arithmetic).
std::string FormatDateTime(std::int64_t ticks) {
  // This test also keeps seconds and inDay from going negative in the divisions below.
  if (ticks <= 0) return "(no time)";
  const std::int64_t seconds = ticks / kTicksPerSecond;
  const std::int64_t days = seconds / kSecondsPerDay - kDaysFrom1601To1970;
  const std::int64_t inDay = seconds % kSecondsPerDay;
  // Moves the count to start on 1 March of year 0, so that a leap day falls at the end of a year.
  // For 1970-01-01 days is 0, z 719468, era 4, dayOfEra 135080, yearOfEra 369 and dayOfYear 306.
  const std::int64_t z = days + 719468;
  const std::int64_t era = z / 146097;  // no earlier than 1601: never negative
  const std::int64_t dayOfEra = z - era * 146097;
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // mp counts months from March: dayOfYear 306 gives mp 10, day 1 and month 1. January and
  // February belong to the year that began the March before, so year adds 1: 369 + 1600 + 1 =
  // 1970.
  const std::int64_t mp = (5 * dayOfYear + 2) / 153;
  const std::int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  char text[40];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld UTC", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(inDay / 3600),
                static_cast<long long>(inDay / 60 % 60), static_cast<long long>(inDay % 60));
  return text;
}

// A structured element kept encoded: the few a listing can say in words.
std::string FormatStructured(ua::BuiltinType type, const ua::UaBytes& bytes) {
  if (!bytes) return "(null)";
  ua::UaReader reader(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
  switch (type) {
    case ua::BuiltinType::NodeId: {
      const ua::NodeId id = ua::ReadNodeId(reader);
      // When the bytes do not decode, the type's name stands in for the id.
      return reader.Ok() ? FormatNodeId(id) : "(NodeId)";
    }
    case ua::BuiltinType::QualifiedName: {
      const ua::QualifiedName name = ua::ReadQualifiedName(reader);
      return std::to_string(name.Namespace) + ":" + name.Name.value_or(std::string());
    }
    case ua::BuiltinType::LocalizedText: return Quoted(ua::ReadLocalizedText(reader).Text.value_or(std::string()));
    case ua::BuiltinType::Guid: return FormatGuid(reader.ReadGuid());
    default: return std::string("(") + ua::BuiltinTypeName(type) + ")";
  }
}

// An element keeps its data in Integer, Real or Bytes depending on the type, so type must be that
// of the variant the element came from. Signed types read Integer as int64, so that -1 prints as
// -1.
std::string FormatElement(ua::BuiltinType type, const ua::VariantElement& element) {
  switch (type) {
    case ua::BuiltinType::Boolean: return element.Integer ? "true" : "false";
    case ua::BuiltinType::SByte:
    case ua::BuiltinType::Int16:
    case ua::BuiltinType::Int32:
    case ua::BuiltinType::Int64: return std::to_string(static_cast<std::int64_t>(element.Integer));
    case ua::BuiltinType::Byte:
    case ua::BuiltinType::UInt16:
    case ua::BuiltinType::UInt32:
    case ua::BuiltinType::UInt64: return std::to_string(element.Integer);
    case ua::BuiltinType::Float: return FormatReal(element.Real, true);
    case ua::BuiltinType::Double: return FormatReal(element.Real, false);
    case ua::BuiltinType::String:
    case ua::BuiltinType::XmlElement: return element.Bytes ? Quoted(*element.Bytes) : "(null)";
    case ua::BuiltinType::ByteString: return element.Bytes ? Hex(*element.Bytes) : "(null)";
    case ua::BuiltinType::DateTime: return FormatDateTime(static_cast<std::int64_t>(element.Integer));
    case ua::BuiltinType::StatusCode: return ua::DescribeStatusCode(static_cast<std::uint32_t>(element.Integer));
    default: return FormatStructured(type, element.Bytes);
  }
}

}  // namespace

// Packs up to three bytes into the top of a 24-bit group and reads it back six bits at a time. n
// bytes give n + 1 digits, and '=' fills the group to four characters. The single byte 0x4D makes
// group 0x4D0000, whose first two digits are 19 and 16, so the text is "TQ==". Empty input gives
// empty text.
std::string EncodeBase64(const std::string& bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += kBytesPerGroup) {
    std::uint32_t group = 0;
    const std::size_t taken = std::min(kBytesPerGroup, bytes.size() - i);
    for (std::size_t k = 0; k < taken; ++k)
      group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + k])) << (8 * (kBytesPerGroup - 1 - k));
    for (std::size_t k = 0; k <= taken; ++k)
      text += kBase64Digits[group >> (kBase64Bits * (kBytesPerGroup - k)) & kBase64Mask];
    text.append(kBytesPerGroup - taken, '=');
  }
  return text;
}

std::string FormatIdentifier(const ua::NodeId& id) {
  switch (id.Type) {
    case ua::IdType::Numeric: return "i=" + std::to_string(id.Numeric);
    case ua::IdType::String: return "s=" + id.Text;
    case ua::IdType::Guid: return "g=" + FormatGuid(id.GuidId);
    // Text holds the raw bytes of an opaque id, hence the Base64.
    case ua::IdType::Opaque: return "b=" + EncodeBase64(id.Text);
  }
  return "?";
}

std::string FormatNodeId(const ua::NodeId& id) {
  return (id.Namespace ? "ns=" + std::to_string(id.Namespace) + ";" : std::string()) + FormatIdentifier(id);
}

std::string FormatDataValue(const ua::DataValue& value) {
  // The status comes first: when it is bad the value is not shown, even if one was sent.
  if (ua::IsBad(value.StatusOrGood())) return "(" + ua::DescribeStatusCode(value.StatusOrGood()) + ")";
  if (!value.Value || value.Value->Type == ua::BuiltinType::Null) return "(no value)";
  const ua::Variant& variant = *value.Value;
  if (!variant.IsArray)
    return variant.Elements.empty() ? "(no value)" : FormatElement(variant.Type, variant.Elements[0]);
  std::string text = "[";
  // An array of ten prints eight elements, then ", ... (10 elements)"; an empty one prints as [].
  for (std::size_t i = 0; i < variant.Elements.size() && i < kShownElements; ++i)
    text += (i ? ", " : "") + FormatElement(variant.Type, variant.Elements[i]);
  if (variant.Elements.size() > kShownElements)
    text += ", ... (" + std::to_string(variant.Elements.size()) + " elements)";
  return text + "]";
}

}  // namespace blockhost
