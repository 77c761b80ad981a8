// The OPC UA binary encoding: the byte layouts the encoding's own examples
// give, round trips of every built-in type in a Variant (scalar, array, with
// dimensions) and of every DataValue field, and malformed inputs (cut off
// anywhere, lengths past the end or below -1, nesting past the bound) that
// must fail without a read past the end (ASan and UBSan watch this build).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ua_binary.h"
#include "ua_node_id.h"
#include "ua_variant.h"

namespace ua = ostrel::bridge::opcua;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Builds values, encodes them and decodes them back, comparing bytes with hand-written layouts and
// values with what went in. Encoded runs a write callback over an empty buffer and returns the
// bytes; DecodesWhole runs a read callback over a buffer and accepts only a decode that succeeds
// and uses up the input. ElementOf supplies sample values and EveryVariantForm arranges them as
// scalars, arrays, arrays with dimensions and empty arrays, which the round-trip and
// decode-over-a-kept-value tests share. The malformed and nesting tests feed bytes straight to
// DecodesWhole and expect a refusal.
Bytes Encoded(const std::function<void(ua::UaWriter&)>& write) {
  Bytes out;
  ua::UaWriter writer(out);
  write(writer);
  return out;
}

// The input copied to a buffer of its exact size, so ASan sees any read past it.
template <typename Decode>
bool DecodesWhole(const Bytes& input, Decode decode) {
  // An empty input reaches the reader as a null pointer with size 0, which happens for the prefix
  // cut at 0.
  std::vector<std::uint8_t> exact(input.begin(), input.end());
  ua::UaReader reader(exact.empty() ? nullptr : exact.data(), exact.size());
  decode(reader);
  // Both checks are needed: leftover bytes leave Ok() true, while a failed reader reports
  // Remaining() as 0 just like one that read to the end.
  return reader.Ok() && reader.Remaining() == 0;
}

ua::Guid ExampleGuid() {
  // C496578A-0DFE-4B8F-870A-745238C6AEAE, the encoding's own example.
  return ua::Guid{0xC496578A, 0x0DFE, 0x4B8F, {0x87, 0x0A, 0x74, 0x52, 0x38, 0xC6, 0xAE, 0xAE}};
}

TEST(UaBinaryLayout, MatchesTheEncodingsExamples) {
  // A String: its UTF-8 bytes behind an Int32 length ("水Boy").
  EXPECT_EQ(Encoded([](ua::UaWriter& w) { w.WriteString("\xE6\xB0\xB4" "Boy"); }),
            (Bytes{0x06, 0, 0, 0, 0xE6, 0xB0, 0xB4, 0x42, 0x6F, 0x79}));
  // The first three fields go out low byte first, so 0xC496578A becomes 8A 57 96 C4 and 0x0DFE
  // becomes FE 0D, while the last eight bytes keep their order.
  EXPECT_EQ(Encoded([](ua::UaWriter& w) { w.WriteGuid(ExampleGuid()); }),
            (Bytes{0x8A, 0x57, 0x96, 0xC4, 0xFE, 0x0D, 0x8F, 0x4B, 0x87, 0x0A, 0x74, 0x52, 0x38, 0xC6, 0xAE, 0xAE}));
  // -6.5 is -1.625 times 4, which as an IEEE single is 0xC0D00000, sent low byte first.
  EXPECT_EQ(Encoded([](ua::UaWriter& w) { w.WriteFloat(-6.5F); }), (Bytes{0x00, 0x00, 0xD0, 0xC0}));
  // A null byte string is the length -1 with nothing behind it, which keeps it distinct from an
  // empty one of length 0.
  EXPECT_EQ(Encoded([](ua::UaWriter& w) { w.WriteBytes(std::nullopt); }), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Encoded([](ua::UaWriter& w) { w.WriteInt32(1000000000); }), (Bytes{0x00, 0xCA, 0x9A, 0x3B}));
}

// Each case is checked both ways: the writer must produce exactly these bytes, and the reader must
// turn them back into an equal NodeId.
TEST(UaNodeIdLayout, TheWriterPicksTheShortestForm) {
  struct Case {
    ua::NodeId Node;
    Bytes Wire;
  };
  ua::NodeId text;
  text.Namespace = 1;
  text.Type = ua::IdType::String;
  text.Text = "Hot\xE6\xB0\xB4";
  ua::NodeId guid;
  guid.Namespace = 2;
  guid.Type = ua::IdType::Guid;
  guid.GuidId = ExampleGuid();
  // An opaque identifier shares the Text field with string ones; only Type tells them apart, and
  // it picks form byte 0x05 instead of 0x03.
  ua::NodeId opaque;
  opaque.Namespace = 3;
  opaque.Type = ua::IdType::Opaque;
  // The explicit length keeps the zero byte in the middle; built from the bare literal, the string
  // would stop after 0x01.
  opaque.Text = std::string("\x01\x00\xFF", 3);
  // The numeric cases sit around the limits of each form. Namespace 0 with an id up to 255 fits
  // two bytes, so 72 is 00 48. Id 256 needs the four-byte form, which has one byte for the
  // namespace and two for the id. Namespace 256 no longer fits that one byte, and 0x12345678 does
  // not fit the two, so both take the seven-byte form.
  const Case cases[] = {
      {ua::NodeId::Number(0, 72), {0x00, 0x48}},
      {ua::NodeId::Number(5, 1025), {0x01, 0x05, 0x01, 0x04}},
      {ua::NodeId::Number(0, 256), {0x01, 0x00, 0x00, 0x01}},
      {ua::NodeId::Number(256, 1), {0x02, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00}},
      {ua::NodeId::Number(1, 0x12345678), {0x02, 0x01, 0x00, 0x78, 0x56, 0x34, 0x12}},
      {text, {0x03, 0x01, 0x00, 0x06, 0, 0, 0, 0x48, 0x6F, 0x74, 0xE6, 0xB0, 0xB4}},
      {guid, {0x04, 0x02, 0x00, 0x8A, 0x57, 0x96, 0xC4, 0xFE, 0x0D, 0x8F, 0x4B, 0x87, 0x0A, 0x74, 0x52, 0x38, 0xC6,
              0xAE, 0xAE}},
      {opaque, {0x05, 0x03, 0x00, 0x03, 0, 0, 0, 0x01, 0x00, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ua::DescribeNodeId(c.Node));
    EXPECT_EQ(Encoded([&](ua::UaWriter& w) { ua::WriteNodeId(w, c.Node); }), c.Wire);
    ua::NodeId back;
    EXPECT_TRUE(DecodesWhole(c.Wire, [&](ua::UaReader& r) { back = ua::ReadNodeId(r); }));
    EXPECT_EQ(back, c.Node);
  }
}

TEST(UaNodeIdLayout, ExpandedNodeIdCarriesUriAndServerIndexFlags) {
  ua::ExpandedNodeId node{ua::NodeId::Number(0, 72), std::string("urn:x"), 7};
  const Bytes wire = Encoded([&](ua::UaWriter& w) { ua::WriteExpandedNodeId(w, node); });
  // 0xC0 is the two-byte form 0x00 with the URI flag 0x80 and the server index flag 0x40 added.
  // The id 0x48 comes next, then the URI as a string, then the server index as four bytes.
  EXPECT_EQ(wire, (Bytes{0xC0, 0x48, 0x05, 0, 0, 0, 'u', 'r', 'n', ':', 'x', 0x07, 0, 0, 0}));
  ua::ExpandedNodeId back;
  EXPECT_TRUE(DecodesWhole(wire, [&](ua::UaReader& r) { back = ua::ReadExpandedNodeId(r); }));
  EXPECT_TRUE(back == node);
  // A plain NodeId never carries those flags.
  EXPECT_FALSE(DecodesWhole(wire, [](ua::UaReader& r) { ua::ReadNodeId(r); }));
}

// One value of each built-in type, as a Variant element.
ua::VariantElement ElementOf(ua::BuiltinType type, int seed) {
  ua::VariantElement element;
  // Types with fields of their own are held in an element as their encoded bytes, so these cases
  // encode a value once and store the result in Bytes.
  const auto structured = [](const std::function<void(ua::UaWriter&)>& write) {
    Bytes raw = Encoded(write);
    return ua::UaBytes(std::string(raw.begin(), raw.end()));
  };
  switch (type) {
    // Masking keeps the value at 0 or 1, so the six array elements alternate.
    case ua::BuiltinType::Boolean: element.Integer = seed & 1; break;
    case ua::BuiltinType::SByte:
    case ua::BuiltinType::Int16:
    case ua::BuiltinType::Int32:
    // Signed values are kept sign-extended to 64 bits: -100 is stored as 0xFFFFFFFFFFFFFF9C. A
    // reader that zero-extended an SByte would give 0x9C and the comparison would fail. With seeds
    // up to 5 the lowest value is -105, which still fits an SByte.
    case ua::BuiltinType::Int64: element.Integer = static_cast<std::uint64_t>(-100 - seed); break;
    // 200 to 205 stay within a byte but have the top bit set, so a reader that wrongly
    // sign-extended would be noticed.
    case ua::BuiltinType::Byte: element.Integer = 200 + seed; break;
    case ua::BuiltinType::UInt16: element.Integer = 60000 + seed; break;
    case ua::BuiltinType::UInt32:
    case ua::BuiltinType::StatusCode: element.Integer = 0x80340000u + seed; break;
    case ua::BuiltinType::UInt64: element.Integer = 0xFFFFFFFFFFFFFF00ull + seed; break;
    case ua::BuiltinType::DateTime: element.Integer = 0x01D9000000000000ull + seed; break;
    // Seeds 0 to 5 give -6.5 to -1.5 in whole steps, which a float holds exactly, so the round
    // trip can be compared for equality.
    case ua::BuiltinType::Float: element.Real = -6.5 + seed; break;
    // 1e300 is beyond the range of a float, so a Double passed through one would not come back
    // equal.
    case ua::BuiltinType::Double: element.Real = 1e300 / (seed + 1); break;
    case ua::BuiltinType::String:
    case ua::BuiltinType::XmlElement: element.Bytes = "text " + std::to_string(seed); break;
    // The length is given because the value starts with a zero byte, and the bare literal would
    // make an empty string.
    case ua::BuiltinType::ByteString: element.Bytes = std::string("\x00\x01\x02", 3); break;
    case ua::BuiltinType::Guid: element.Bytes = structured([](ua::UaWriter& w) { w.WriteGuid(ExampleGuid()); }); break;
    case ua::BuiltinType::NodeId:
      element.Bytes = structured([&](ua::UaWriter& w) { ua::WriteNodeId(w, ua::NodeId::Number(3, 1001 + seed)); });
      break;
    case ua::BuiltinType::ExpandedNodeId:
      element.Bytes = structured([](ua::UaWriter& w) {
        ua::WriteExpandedNodeId(w, ua::ExpandedNodeId{ua::NodeId::Number(0, 85), std::string("urn:a"), 2});
      });
      break;
    case ua::BuiltinType::QualifiedName:
      element.Bytes = structured([](ua::UaWriter& w) { ua::WriteQualifiedName(w, {2, std::string("Speed")}); });
      break;
    case ua::BuiltinType::LocalizedText:
      element.Bytes = structured(
          [](ua::UaWriter& w) { ua::WriteLocalizedText(w, {std::string("en"), std::string("Hi")}); });
      break;
    case ua::BuiltinType::ExtensionObject:
      element.Bytes = structured([](ua::UaWriter& w) {
        ua::WriteExtensionObject(w, {ua::NodeId::Number(0, 321), ua::kBinaryBody, std::string("\x02\0\0\0ab", 6)});
      });
      break;
    case ua::BuiltinType::DataValue:
      element.Bytes = structured([](ua::UaWriter& w) {
        ua::DataValue inner;
        inner.Status = 0x80340000;
        ua::WriteDataValue(w, inner);
      });
      break;
    case ua::BuiltinType::Variant:
      element.Bytes = structured([](ua::UaWriter& w) {
        ua::Variant inner;
        inner.Type = ua::BuiltinType::Byte;
        inner.Elements.resize(1);
        inner.Elements[0].Integer = 9;
        ua::WriteVariant(w, inner);
      });
      break;
    case ua::BuiltinType::DiagnosticInfo:
      element.Bytes = structured([](ua::UaWriter& w) {
        // Symbolic id, additional info, an inner one with an inner status.
        w.WriteByte(ua::kDiagnosticSymbolicIdBit | ua::kDiagnosticAdditionalInfoBit | ua::kDiagnosticInnerInfoBit);
        // The fields follow the mask byte in a fixed order: symbolic id, additional info, then the
        // inner DiagnosticInfo, which opens with a mask byte of its own.
        w.WriteInt32(1);
        w.WriteString("why");
        w.WriteByte(ua::kDiagnosticInnerStatusBit);
        w.WriteUInt32(0x80020000);
      });
      break;
    case ua::BuiltinType::Null: break;
  }
  return element;
}

// Four forms per type, less the scalar Variant, plus the null one: with 25 built-in types that
// makes 100 forms. The tests using this list compare the decoded result with the form itself, so
// each form must be one the reader accepts.
std::vector<ua::Variant> EveryVariantForm() {
  std::vector<ua::Variant> forms;
  forms.push_back(ua::Variant());  // null
  for (std::uint8_t id = 1; id <= ua::kLastBuiltinType; ++id) {
    const auto type = static_cast<ua::BuiltinType>(id);
    ua::Variant scalar;
    scalar.Type = type;
    scalar.Elements.push_back(ElementOf(type, 0));
    if (type != ua::BuiltinType::Variant) forms.push_back(scalar);  // a Variant holds no Variant alone
    ua::Variant array = scalar;
    array.IsArray = true;
    array.Elements.clear();
    for (int i = 0; i < 6; ++i) array.Elements.push_back(ElementOf(type, i));
    forms.push_back(array);
    // The product 2 x 3 has to equal the six elements, since the reader refuses dimensions that do
    // not match the array length.
    array.Dimensions = {2, 3};
    forms.push_back(array);
    // An array of length 0 still carries its type and the array bit, so it must not come back as a
    // null Variant.
    ua::Variant empty;
    empty.Type = type;
    empty.IsArray = true;
    forms.push_back(empty);
  }
  return forms;
}

// Each form must survive encoding and decoding unchanged, and every strictly shorter prefix of its
// bytes, the empty one included, must be refused.
TEST(UaVariant, EveryBuiltinTypeScalarAndArrayRoundTrips) {
  for (const ua::Variant& form : EveryVariantForm()) {
    SCOPED_TRACE(std::string(ua::BuiltinTypeName(form.Type)) + (form.IsArray ? " array" : "") +
                 (form.Dimensions.empty() ? "" : " with dimensions"));
    const Bytes wire = Encoded([&](ua::UaWriter& w) { ua::WriteVariant(w, form); });
    ua::Variant back;
    ASSERT_TRUE(DecodesWhole(wire, [&](ua::UaReader& r) { back = ua::ReadVariant(r); }));
    EXPECT_TRUE(back == form);
    // Cut off anywhere, it fails cleanly.
    for (std::size_t cut = 0; cut < wire.size(); ++cut) {
      const Bytes prefix(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(cut));
      EXPECT_FALSE(DecodesWhole(prefix, [](ua::UaReader& r) { ua::ReadVariant(r); })) << "cut at " << cut;
    }
  }
}

// A Read response's values are decoded over the last reply's: whatever the
// kept value held before, it ends as a fresh decoding would give it.
TEST(UaVariant, DecodedOverAnEarlierValueGivesWhatAFreshOneGives) {
  const std::vector<ua::Variant> forms = EveryVariantForm();
  // This value is never cleared between rounds, so elements, dimensions or the array flag left
  // over from the previous form would show up as a mismatch.
  ua::Variant kept;
  // The step of 7 shares no factor with the 100 forms, so the indexes 0, 7, 14 ... 98, 5 ... reach
  // each form once per pass, and the two passes reach it twice.
  for (std::size_t i = 0; i < 2 * forms.size(); ++i) {
    const ua::Variant& form = forms[(i * 7) % forms.size()];  // every form after several others
    const Bytes wire = Encoded([&](ua::UaWriter& w) { ua::WriteVariant(w, form); });
    ASSERT_TRUE(DecodesWhole(wire, [&](ua::UaReader& r) { ua::ReadVariantInto(r, kept); }));
    EXPECT_TRUE(kept == form) << ua::BuiltinTypeName(form.Type) << (form.IsArray ? " array" : "");
  }
  ua::DataValue keptValue;
  // Fields come and go from one round to the next, and those missing from the new input must be
  // dropped. Mask 3 sets the value and the status, then mask 4 sets only the source timestamp, so
  // both earlier fields have to be gone from keptValue.
  for (unsigned mask = 0; mask < 128; ++mask) {
    ua::DataValue data;
    if (mask & ua::kDataValueValueBit) data.Value = forms[mask % forms.size()];
    if (mask & ua::kDataValueStatusBit) data.Status = 0x80340000;
    if (mask & ua::kDataValueSourceTimestampBit) data.SourceTimestamp = 5;
    if (mask & ua::kDataValueServerPicosecondsBit) data.ServerPicoseconds = 1;
    const Bytes wire = Encoded([&](ua::UaWriter& w) { ua::WriteDataValue(w, data); });
    ASSERT_TRUE(DecodesWhole(wire, [&](ua::UaReader& r) { ua::ReadDataValueInto(r, keptValue); })) << mask;
    EXPECT_TRUE(keptValue == data) << mask;
  }
}

TEST(UaVariant, ScalarLayoutIsMaskThenValue) {
  ua::Variant speed;
  speed.Type = ua::BuiltinType::Float;
  speed.Elements.resize(1);
  speed.Elements[0].Real = -6.5;
  EXPECT_EQ(Encoded([&](ua::UaWriter& w) { ua::WriteVariant(w, speed); }), (Bytes{0x0A, 0x00, 0x00, 0xD0, 0xC0}));
  // Int16 array [1, -1] of dimensions [2]: mask 0xC4, length, values, then the dimensions.
  const Bytes wire = {0xC4, 2, 0, 0, 0, 0x01, 0x00, 0xFF, 0xFF, 1, 0, 0, 0, 2, 0, 0, 0};
  ua::Variant back;
  ASSERT_TRUE(DecodesWhole(wire, [&](ua::UaReader& r) { back = ua::ReadVariant(r); }));
  ASSERT_EQ(back.Elements.size(), 2u);
  // Integer is an unsigned 64-bit field, so the cast gives -1 only if the reader sign-extended FF
  // FF; zero-extended it would be 65535.
  EXPECT_EQ(static_cast<std::int64_t>(back.Elements[1].Integer), -1);
  EXPECT_EQ(back.Dimensions, (std::vector<std::int32_t>{2}));
}

TEST(UaVariant, MalformedInputsFailCleanly) {
  // The first byte is the Variant's mask: the type id in the low bits, 0x40 for dimensions, 0x80
  // for an array. So 0x43 is a Byte with dimensions but no array bit, and FE FF FF FF is the
  // length -2. The huge length claims 2147483647 elements with four bytes behind it. The negative
  // dimension case has dimensions -1 and 0, whose product 0 equals the array length, so comparing
  // the product alone would let it through.
  const struct {
    const char* What;
    Bytes Wire;
  } cases[] = {
      {"type id past the built-in types", {26}},
      {"null type with array bits", {0x80, 0, 0, 0, 0}},
      {"dimensions without an array", {0x43, 7}},
      {"array length below -1", {0x83, 0xFE, 0xFF, 0xFF, 0xFF}},
      {"array length past the end", {0x83, 0x10, 0, 0, 0, 1, 2, 3}},
      {"huge array length", {0x86, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0}},
      {"string length past the end", {0x0C, 0x05, 0, 0, 0, 'a', 'b'}},
      {"string length below -1", {0x0C, 0xFE, 0xFF, 0xFF, 0xFF}},
      {"dimensions not matching the length", {0xC3, 2, 0, 0, 0, 1, 2, 1, 0, 0, 0, 3, 0, 0, 0}},
      {"a negative dimension", {0xC3, 0, 0, 0, 0, 2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
      {"a Variant holding a Variant alone", {0x18, 0x03, 0x01}},
      {"a NodeId of an unknown form", {0x11, 0x06, 0x00}},
      {"a null string NodeId", {0x11, 0x03, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"an ExtensionObject of an unknown body encoding", {0x16, 0x00, 0x00, 0x03}},
      {"a DataValue with an undefined mask bit", {0x17, 0x40}},
      {"a DiagnosticInfo with an undefined mask bit", {0x19, 0x80}},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(DecodesWhole(c.Wire, [](ua::UaReader& r) { ua::ReadVariant(r); })) << c.What;
  }
}

TEST(UaVariant, NestingPastTheBoundFails) {
  // Arrays of one Variant, each holding the next: allowed to kMaxNesting, refused past it.
  const auto nested = [](int levels) {
    // 0x98 is the array bit 0x80 with type 24, Variant, followed by a length of 1. Each level
    // costs five bytes, and the closing 0x00 is the null Variant in the innermost array.
    Bytes wire;
    for (int i = 0; i < levels; ++i) wire.insert(wire.end(), {0x98, 1, 0, 0, 0});
    wire.push_back(0x00);
    return wire;
  };
  EXPECT_TRUE(DecodesWhole(nested(ua::kMaxNesting), [](ua::UaReader& r) { ua::ReadVariant(r); }));
  // The bytes are well formed at each level, so only the depth can be refused; recursion without a
  // bound could exhaust the stack here.
  EXPECT_FALSE(DecodesWhole(nested(100000), [](ua::UaReader& r) { ua::ReadVariant(r); }));
  // DiagnosticInfos nested through their inner one.
  Bytes diagnostics(100000, ua::kDiagnosticInnerInfoBit);
  // The closing 0 is a DiagnosticInfo without fields, which completes the chain and leaves the
  // depth as the only reason to fail.
  diagnostics.push_back(0);
  EXPECT_FALSE(DecodesWhole(diagnostics, [](ua::UaReader& r) { ua::SkipDiagnosticInfo(r); }));
  // DataValues through their Variants.
  Bytes values;
  // 0x01 is a DataValue mask with just the value bit, and 0x17 is a scalar Variant of type 23, a
  // DataValue, so each pair of bytes goes one level deeper through two different readers.
  for (int i = 0; i < 100000; ++i) values.insert(values.end(), {0x01, 0x17});
  values.push_back(0);
  EXPECT_FALSE(DecodesWhole(values, [](ua::UaReader& r) { ua::ReadDataValue(r); }));
}

// Six optional fields give 64 masks, so every combination is tried, including picoseconds without
// their timestamp.
TEST(UaDataValue, EveryMaskBitRoundTripsInItsPlace) {
  ua::Variant value;
  value.Type = ua::BuiltinType::Int16;
  value.Elements.resize(1);
  value.Elements[0].Integer = 0x1234;
  for (unsigned mask = 0; mask < 64; ++mask) {
    ua::DataValue data;
    if (mask & ua::kDataValueValueBit) data.Value = value;
    if (mask & ua::kDataValueStatusBit) data.Status = 0x80340000;
    if (mask & ua::kDataValueSourceTimestampBit) data.SourceTimestamp = 0x0102030405060708;
    // A negative timestamp checks that all eight bytes are written and read back as a signed
    // number.
    if (mask & ua::kDataValueServerTimestampBit) data.ServerTimestamp = -2;
    if (mask & ua::kDataValueSourcePicosecondsBit) data.SourcePicoseconds = 9999;
    if (mask & ua::kDataValueServerPicosecondsBit) data.ServerPicoseconds = 1;
    const Bytes wire = Encoded([&](ua::UaWriter& w) { ua::WriteDataValue(w, data); });
    // The first byte must name exactly the fields that were set, which ties each field to its own
    // bit.
    EXPECT_EQ(wire[0], mask);
    ua::DataValue back;
    ASSERT_TRUE(DecodesWhole(wire, [&](ua::UaReader& r) { back = ua::ReadDataValue(r); })) << mask;
    EXPECT_TRUE(back == data) << mask;
    // Starting at 1 keeps the mask byte, so each prefix promises fields that are cut short or
    // absent. For mask 0 the encoding is that one byte and the loop does not run.
    for (std::size_t cut = 1; cut < wire.size(); ++cut) {
      const Bytes prefix(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(cut));
      EXPECT_FALSE(DecodesWhole(prefix, [](ua::UaReader& r) { ua::ReadDataValue(r); }));
    }
  }
}

TEST(UaDataValue, FieldOrderIsSourceTimestampThenItsPicoseconds) {
  // Value Byte 7, status, source timestamp 1, source picoseconds 2, server timestamp 3, server picoseconds 4.
  const Bytes wire = {0x3F, 0x03, 0x07, 0x00, 0x00, 0x34, 0x80, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0,
                      3,    0,    0,    0,    0,    0,    0,    0, 4, 0};
  // 0x3F sets all six field bits. The values 1 to 4 differ from each other, so two fields read in
  // the wrong order could not pass.
  ua::DataValue back;
  ASSERT_TRUE(DecodesWhole(wire, [&](ua::UaReader& r) { back = ua::ReadDataValue(r); }));
  EXPECT_EQ(back.StatusOrGood(), 0x80340000u);
  EXPECT_EQ(back.SourceTimestamp, 1);
  EXPECT_EQ(back.SourcePicoseconds, 2);
  EXPECT_EQ(back.ServerTimestamp, 3);
  EXPECT_EQ(back.ServerPicoseconds, 4);
  EXPECT_EQ(back.Value->Elements[0].Integer, 7u);
}

// Four bytes are asked of a two-byte buffer. The failed read gives 0 rather than a partial 0x0201,
// and callers can read on and check Ok() once at the end.
TEST(UaReaderBounds, AFailureSticksAndReadsGiveZero) {
  const Bytes two = {0x01, 0x02};
  ua::UaReader reader(two.data(), two.size());
  EXPECT_EQ(reader.ReadUInt32(), 0u);
  EXPECT_FALSE(reader.Ok());
  EXPECT_EQ(reader.ReadByte(), 0u);  // even though a byte is there: the stream is broken
  EXPECT_EQ(reader.Remaining(), 0u);
}

}  // namespace
