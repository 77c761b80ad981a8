#include "value_placement.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

namespace ostrel::bridge::opcua {

namespace {

constexpr unsigned kBitsPerByte = 8;

struct IntegerRange {
  std::int64_t Min;
  std::int64_t Max;
};

IntegerRange RangeOf(ImageType type) noexcept {
  switch (type) {
    case ImageType::Bool: return {0, 1};
    case ImageType::Byte: return {0, UINT8_MAX};
    case ImageType::SInt: return {INT8_MIN, INT8_MAX};
    case ImageType::Int: return {INT16_MIN, INT16_MAX};
    case ImageType::Word: return {0, UINT16_MAX};
    case ImageType::DInt: return {INT32_MIN, INT32_MAX};
    case ImageType::DWord: return {0, UINT32_MAX};
    default: return {INT64_MIN, INT64_MAX};
  }
}

void PutHighFirst(std::uint8_t* at, std::uint64_t value, std::size_t bytes) noexcept {
  for (std::size_t i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (kBitsPerByte * (bytes - 1 - i)));
}

// An element's value as a double: what a factor, a rounding or a float
// target works with.
double AsDouble(BuiltinType type, const VariantElement& element) noexcept {
  if (type == BuiltinType::Float || type == BuiltinType::Double) return element.Real;
  if (IsSignedInteger(type)) return static_cast<double>(static_cast<std::int64_t>(element.Integer));
  return static_cast<double>(element.Integer);
}

// Rounded to nearest and saturated. A range's ends are exact doubles except
// INT64_MAX, whose double is 2^63: at or above it saturates, below it the
// conversion is defined.
std::int64_t SaturatedFromDouble(double value, const IntegerRange& range) noexcept {
  const double rounded = std::round(value);
  if (rounded >= static_cast<double>(range.Max)) return range.Max;
  if (rounded <= static_cast<double>(range.Min)) return range.Min;
  return static_cast<std::int64_t>(rounded);
}

// An integer unscaled stays exact, past what a double holds (Int64 into LInt).
std::int64_t SaturatedFromInteger(BuiltinType type, std::uint64_t integer, const IntegerRange& range) noexcept {
  if (!IsSignedInteger(type))
    return integer > static_cast<std::uint64_t>(range.Max) ? range.Max : static_cast<std::int64_t>(integer);
  const auto value = static_cast<std::int64_t>(integer);
  return value < range.Min ? range.Min : value > range.Max ? range.Max : value;
}

float SaturatedFloat(double value) noexcept {
  if (std::isnan(value) || std::isinf(value)) return static_cast<float>(value);
  if (value > FLT_MAX) return FLT_MAX;
  if (value < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(value);
}

bool IsFloatTarget(ImageType type) noexcept { return type == ImageType::Real || type == ImageType::LReal; }

// NaN has no integer or Bool to land as: checked for every element before
// the first one is written, so a failing array leaves its place as it was.
bool IsNaNForIntegers(const NodeType& node, BuiltinType type, const VariantElement& element) noexcept {
  const bool floatSource = type == BuiltinType::Float || type == BuiltinType::Double;
  return floatSource && !IsFloatTarget(node.Type) && std::isnan(AsDouble(type, element) * node.Scale);
}

void PlaceNumber(const NodeType& node, BuiltinType type, const VariantElement& element, std::uint8_t* at) noexcept {
  const std::size_t bytes = node.ElementBytes();
  const bool integerSource = type != BuiltinType::Float && type != BuiltinType::Double;
  if (IsFloatTarget(node.Type)) {
    const double value = AsDouble(type, element) * node.Scale;
    std::uint64_t bits = 0;
    if (node.Type == ImageType::Real) {
      const float single =
          type == BuiltinType::Float && !node.Scaled ? static_cast<float>(element.Real) : SaturatedFloat(value);
      std::uint32_t singleBits = 0;
      std::memcpy(&singleBits, &single, sizeof singleBits);
      bits = singleBits;
    } else {
      std::memcpy(&bits, &value, sizeof bits);
    }
    PutHighFirst(at, bits, bytes);
    return;
  }
  const IntegerRange range = RangeOf(node.Type);
  std::int64_t result = 0;
  if (integerSource && !node.Scaled) {
    result = node.Type == ImageType::Bool ? (element.Integer != 0) : SaturatedFromInteger(type, element.Integer, range);
  } else {
    const double value = AsDouble(type, element) * node.Scale;
    result = node.Type == ImageType::Bool ? (value != 0) : SaturatedFromDouble(value, range);
  }
  PutHighFirst(at, static_cast<std::uint64_t>(result), bytes);
}

// Checked whole before a byte is written; then the place zero-filled past
// the value's bytes.
PlacementFault PlaceBytes(const NodeType& node, const Variant& value, std::uint8_t* place) {
  if (!value.IsArray) {
    if (!IsText(value.Type) || value.Type == BuiltinType::XmlElement) return PlacementFault::NotBytes;
    const UaBytes& bytes = value.Elements.front().Bytes;
    const std::size_t length = bytes ? bytes->size() : 0;  // a null string: all zero
    if (length > node.Count) return PlacementFault::TooLong;
    if (length != 0) std::memcpy(place, bytes->data(), length);
    std::memset(place + length, 0, node.Count - length);
    return PlacementFault::None;
  }
  if (value.Type != BuiltinType::Byte && value.Type != BuiltinType::SByte) return PlacementFault::NotBytes;
  if (value.Elements.size() > node.Count) return PlacementFault::TooLong;
  for (std::size_t i = 0; i < value.Elements.size(); ++i)
    place[i] = static_cast<std::uint8_t>(value.Elements[i].Integer);
  std::memset(place + value.Elements.size(), 0, node.Count - value.Elements.size());
  return PlacementFault::None;
}

}  // namespace

const char* DescribePlacementFault(PlacementFault fault) noexcept {
  switch (fault) {
    case PlacementFault::None: return "placed";
    case PlacementFault::NoValue: return "the node has no value";
    case PlacementFault::NotNumeric: return "the value is not a number or a Boolean";
    case PlacementFault::NotBytes: return "the value is not a ByteString, a String or a Byte array";
    case PlacementFault::ArrayExpected: return "the value is one value, not an array";
    case PlacementFault::ScalarExpected: return "the value is an array, and the TYPE has no [n]";
    case PlacementFault::ArrayLength: return "the array's length is not the TYPE's [n]";
    case PlacementFault::TooLong: return "the value has more bytes than Bytes[n]";
    case PlacementFault::NotANumber: return "the value is NaN, which no integer holds";
  }
  return "the value does not convert";
}

// No room is staged: every check comes before the first byte is written,
// so a node that fails keeps its place's bytes, and a reply of thousands of
// nodes places them without an allocation of its own.
PlacementFault PlaceValue(const NodeType& type, const Variant& value, std::uint8_t* place) {
  if (value.Type == BuiltinType::Null || (!value.IsArray && value.Elements.empty())) return PlacementFault::NoValue;
  if (type.Type == ImageType::Bytes) return PlaceBytes(type, value, place);
  if (!IsNumeric(value.Type)) return PlacementFault::NotNumeric;
  if (value.IsArray != type.IsArray)
    return type.IsArray ? PlacementFault::ArrayExpected : PlacementFault::ScalarExpected;
  if (value.Elements.size() != type.Count) return PlacementFault::ArrayLength;
  for (const VariantElement& element : value.Elements)
    if (IsNaNForIntegers(type, value.Type, element)) return PlacementFault::NotANumber;
  const std::size_t element = type.ElementBytes();
  for (std::size_t i = 0; i < type.Count; ++i) PlaceNumber(type, value.Type, value.Elements[i], place + i * element);
  return PlacementFault::None;
}

}  // namespace ostrel::bridge::opcua
