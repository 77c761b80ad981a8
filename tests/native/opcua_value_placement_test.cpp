// A node's value as its TYPE puts it in the image: high byte first, times
// the factor, rounded to nearest, saturated at the TYPE's range; what does
// not convert leaves the node's bytes as they were.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "node_type.h"
#include "value_placement.h"

namespace ua = ostrel::bridge::opcua;
using Bytes = std::vector<std::uint8_t>;

namespace {

ua::NodeType TypeOf(const char* text) {
  ua::NodeType type;
  std::string why;
  EXPECT_TRUE(ua::ParseNodeType(text, type, why)) << text << ": " << why;
  return type;
}

ua::Variant Integer(ua::BuiltinType type, std::int64_t value) {
  ua::Variant variant;
  variant.Type = type;
  variant.Elements.resize(1);
  variant.Elements[0].Integer = static_cast<std::uint64_t>(value);
  return variant;
}

ua::Variant Unsigned(ua::BuiltinType type, std::uint64_t value) {
  ua::Variant variant = Integer(type, 0);
  variant.Elements[0].Integer = value;
  return variant;
}

ua::Variant Real(ua::BuiltinType type, double value) {
  ua::Variant variant = Integer(type, 0);
  variant.Elements[0].Real = value;
  return variant;
}

ua::Variant Text(ua::BuiltinType type, const ua::UaBytes& text) {
  ua::Variant variant = Integer(type, 0);
  variant.Elements[0].Bytes = text;
  return variant;
}

ua::Variant ArrayOf(ua::Variant scalar, std::size_t count) {
  scalar.IsArray = true;
  scalar.Elements.assign(count, scalar.Elements.front());
  for (std::size_t i = 0; i < count; ++i) scalar.Elements[i].Integer += i;
  return scalar;
}

Bytes Placed(const char* type, const ua::Variant& value) {
  const ua::NodeType node = TypeOf(type);
  Bytes place(node.Bytes(), 0xEE);
  const ua::PlacementFault fault = ua::PlaceValue(node, value, place.data());
  EXPECT_EQ(fault, ua::PlacementFault::None) << type << ": " << ua::DescribePlacementFault(fault);
  return place;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

TEST(ValuePlacement, ConvertsRoundsAndSaturatesHighByteFirst) {
  using T = ua::BuiltinType;
  const struct {
    const char* Type;
    ua::Variant Value;
    Bytes Expected;
  } cases[] = {
      {"Int", Integer(T::Int16, -2), {0xFF, 0xFE}},
      {"Int", Integer(T::Int32, 40000), {0x7F, 0xFF}},
      {"Int", Integer(T::Int32, -40000), {0x80, 0x00}},
      {"Int", Unsigned(T::UInt64, 0xFFFFFFFFFFFFFFFFull), {0x7F, 0xFF}},
      {"Word", Integer(T::SByte, -1), {0x00, 0x00}},
      {"Word", Unsigned(T::UInt32, 70000), {0xFF, 0xFF}},
      {"Byte", Integer(T::Int16, 300), {0xFF}},
      {"SInt", Integer(T::Int16, -300), {0x80}},
      {"DInt", Unsigned(T::UInt32, 0x89ABCDEF), {0x7F, 0xFF, 0xFF, 0xFF}},
      {"DWord", Unsigned(T::UInt32, 0x89ABCDEF), {0x89, 0xAB, 0xCD, 0xEF}},
      {"LInt", Integer(T::Int64, INT64_MIN + 1), {0x80, 0, 0, 0, 0, 0, 0, 0x01}},
      {"LInt", Unsigned(T::UInt64, 0x8000000000000000ull), {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"LInt", Real(T::Double, 1e300), {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"LInt", Real(T::Double, -1e300), {0x80, 0, 0, 0, 0, 0, 0, 0}},
      {"Int", Real(T::Float, 2.5), {0x00, 0x03}},     // halves away from zero
      {"Int", Real(T::Float, -2.5), {0xFF, 0xFD}},
      {"Int", Real(T::Double, 2.4999), {0x00, 0x02}},
      {"Int", Real(T::Double, kInfinity), {0x7F, 0xFF}},
      {"Int*10", Real(T::Float, 12.34F), {0x00, 0x7B}},  // a Real speed read as Int*10
      {"Int*10", Real(T::Double, 5000), {0x7F, 0xFF}},
      {"Int*0.5", Integer(T::Int32, 7), {0x00, 0x04}},
      {"DInt*-1", Integer(T::Int32, 5), {0xFF, 0xFF, 0xFF, 0xFB}},
      {"Int", Integer(T::Boolean, 1), {0x00, 0x01}},
      {"Int*100", Integer(T::Boolean, 1), {0x00, 0x64}},
      {"Bool", Integer(T::Int32, -7), {0x01}},
      {"Bool", Real(T::Double, 0.0), {0x00}},
      {"Bool", Integer(T::Boolean, 1), {0x01}},
      {"Real", Real(T::Float, -6.5), {0xC0, 0xD0, 0x00, 0x00}},
      {"Real", Integer(T::Int16, 1), {0x3F, 0x80, 0x00, 0x00}},
      {"Real", Real(T::Double, 1e300), {0x7F, 0x7F, 0xFF, 0xFF}},  // the largest float
      {"Real", Real(T::Double, -1e300), {0xFF, 0x7F, 0xFF, 0xFF}},
      {"Real", Real(T::Double, kInfinity), {0x7F, 0x80, 0x00, 0x00}},
      {"Real*2", Real(T::Float, 1.5), {0x40, 0x40, 0x00, 0x00}},
      {"LReal", Real(T::Double, -6.5), {0xC0, 0x1A, 0, 0, 0, 0, 0, 0}},
      {"LReal", Integer(T::Int64, -1), {0xBF, 0xF0, 0, 0, 0, 0, 0, 0}},
      {"Int[3]", ArrayOf(Integer(T::Int16, 1), 3), {0, 1, 0, 2, 0, 3}},
      {"Byte[2]*2", ArrayOf(Integer(T::Byte, 100), 2), {200, 202}},
      {"Bytes[5]", Text(T::ByteString, std::string("\x01\x02", 2)), {0x01, 0x02, 0, 0, 0}},
      {"Bytes[3]", Text(T::String, std::string("abc")), {'a', 'b', 'c'}},
      {"Bytes[3]", Text(T::String, std::nullopt), {0, 0, 0}},
      {"Bytes[4]", ArrayOf(Integer(T::Byte, 7), 2), {7, 8, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Type) + " from " + ua::BuiltinTypeName(c.Value.Type));
    EXPECT_EQ(Placed(c.Type, c.Value), c.Expected);
  }
}

TEST(ValuePlacement, WhatCannotConvertFailsAndLeavesTheBytes) {
  using T = ua::BuiltinType;
  ua::Variant nullValue;
  const struct {
    const char* Type;
    ua::Variant Value;
    ua::PlacementFault Fault;
  } cases[] = {
      {"Int", Text(T::String, std::string("12")), ua::PlacementFault::NotNumeric},
      {"Int", Unsigned(T::DateTime, 1), ua::PlacementFault::NotNumeric},
      {"Int", Unsigned(T::StatusCode, 0), ua::PlacementFault::NotNumeric},
      {"Int", nullValue, ua::PlacementFault::NoValue},
      {"Int", ArrayOf(Integer(T::Int16, 1), 2), ua::PlacementFault::ScalarExpected},
      {"Int[3]", Integer(T::Int16, 1), ua::PlacementFault::ArrayExpected},
      {"Int[3]", ArrayOf(Integer(T::Int16, 1), 2), ua::PlacementFault::ArrayLength},
      {"Int[3]", ArrayOf(Integer(T::Int16, 1), 4), ua::PlacementFault::ArrayLength},
      {"Int", Real(T::Double, kNaN), ua::PlacementFault::NotANumber},
      {"Bool", Real(T::Float, kNaN), ua::PlacementFault::NotANumber},
      {"Bytes[2]", Text(T::ByteString, std::string("abc")), ua::PlacementFault::TooLong},
      {"Bytes[2]", ArrayOf(Integer(T::Byte, 1), 3), ua::PlacementFault::TooLong},
      {"Bytes[2]", Integer(T::Int16, 1), ua::PlacementFault::NotBytes},
      {"Bytes[2]", ArrayOf(Integer(T::Int16, 1), 2), ua::PlacementFault::NotBytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Type) + " from " + ua::BuiltinTypeName(c.Value.Type));
    const ua::NodeType node = TypeOf(c.Type);
    Bytes place(node.Bytes(), 0xEE);
    EXPECT_EQ(ua::PlaceValue(node, c.Value, place.data()), c.Fault);
    EXPECT_EQ(place, Bytes(node.Bytes(), 0xEE));
  }
  // A NaN in the middle of an array changes none of its elements either.
  ua::Variant reals = ArrayOf(Real(T::Double, 1), 3);
  reals.Elements[1].Real = kNaN;
  Bytes place(6, 0xEE);
  EXPECT_EQ(ua::PlaceValue(TypeOf("Int[3]"), reals, place.data()), ua::PlacementFault::NotANumber);
  EXPECT_EQ(place, Bytes(6, 0xEE));
}

}  // namespace
