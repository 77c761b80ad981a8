#pragma once
// A node's value as its TYPE puts it in the image: every numeric or Boolean
// value converts to every numeric TYPE, times the TYPE's factor, rounded to
// nearest (halves away from zero) and saturated at the TYPE's range, high
// byte first; Bytes[n] takes a ByteString, String or Byte array of at most
// n bytes, zero-filled. What cannot convert (a string into Int, an array of
// another length, no value, NaN into an integer) is the node's failure, and
// then not one byte of the node's place changes: it keeps its last value.
#include <cstddef>
#include <cstdint>

#include "node_type.h"
#include "ua_variant.h"

namespace ostrel::bridge::opcua {

enum class PlacementFault {
  None,
  NoValue,         // a null Variant, or none at all
  NotNumeric,      // a string, a date, a structure where a number belongs
  NotBytes,        // a number where Bytes[n] wants bytes
  ArrayExpected,   // a scalar for TYPE[n]
  ScalarExpected,  // an array for a TYPE without [n]
  ArrayLength,     // an array of another length than TYPE[n]
  TooLong,         // more bytes than Bytes[n]
  NotANumber,      // NaN into an integer or a Bool
};
const char* DescribePlacementFault(PlacementFault fault) noexcept;

// Writes the node's type.Bytes() bytes at place only on success.
PlacementFault PlaceValue(const NodeType& type, const Variant& value, std::uint8_t* place);

}  // namespace ostrel::bridge::opcua
