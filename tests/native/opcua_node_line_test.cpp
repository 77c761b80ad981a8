// An OPC UA area's Node lines: the node id's text form (each namespace and
// identifier kind, and the errors a user can make), the TYPE list, and the
// nodes laid out one after another from ImageOffset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "node_id_text.h"
#include "node_type.h"

namespace ua = ostrel::bridge::opcua;

namespace {

TEST(NodeIdText, ParsesEveryFormOfTheStandardText) {
  const struct {
    const char* Text;
    ua::NamespaceSource Source;
    std::uint16_t Namespace;
    const char* Uri;
    ua::IdType Type;
    std::uint32_t Numeric;
    std::string Id;
  } cases[] = {
      {"ns=3;s=\"DB1\".\"Speed\"", ua::NamespaceSource::Index, 3, "", ua::IdType::String, 0, "\"DB1\".\"Speed\""},
      {"ns=2;i=1001", ua::NamespaceSource::Index, 2, "", ua::IdType::Numeric, 1001, ""},
      {"i=2258", ua::NamespaceSource::PlcDefault, 0, "", ua::IdType::Numeric, 2258, ""},
      {"ns=0;i=4294967295", ua::NamespaceSource::Index, 0, "", ua::IdType::Numeric, 4294967295u, ""},
      {"ns=65535;s=a;b=c", ua::NamespaceSource::Index, 65535, "", ua::IdType::String, 0, "a;b=c"},
      {"nsu=http://www.siemens.com/simatic-s7-opcua;s=\"DB1\".\"Speed\"", ua::NamespaceSource::Uri, 0,
       "http://www.siemens.com/simatic-s7-opcua", ua::IdType::String, 0, "\"DB1\".\"Speed\""},
      {"\"DB1\".\"Speed\"", ua::NamespaceSource::PlcDefault, 0, "", ua::IdType::String, 0, "\"DB1\".\"Speed\""},
      {"Motor 1.Speed", ua::NamespaceSource::PlcDefault, 0, "", ua::IdType::String, 0, "Motor 1.Speed"},
      {"s=Speed", ua::NamespaceSource::PlcDefault, 0, "", ua::IdType::String, 0, "Speed"},
      {"ns=4;b=AQD/", ua::NamespaceSource::Index, 4, "", ua::IdType::Opaque, 0, std::string("\x01\x00\xFF", 3)},
      {"b=QQ==", ua::NamespaceSource::PlcDefault, 0, "", ua::IdType::Opaque, 0, "A"},
      {"b=QUI", ua::NamespaceSource::PlcDefault, 0, "", ua::IdType::Opaque, 0, "AB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    ua::NodeIdText parsed;
    std::string why;
    ASSERT_TRUE(ua::ParseNodeIdText(c.Text, parsed, why)) << why;
    EXPECT_EQ(parsed.Source, c.Source);
    EXPECT_EQ(parsed.Id.Namespace, c.Namespace);
    EXPECT_EQ(parsed.NamespaceUri, c.Uri);
    EXPECT_EQ(parsed.Id.Type, c.Type);
    EXPECT_EQ(parsed.Id.Numeric, c.Numeric);
    EXPECT_EQ(parsed.Id.Text, c.Id);
  }
}

TEST(NodeIdText, GuidTextGivesTheFieldsAsWritten) {
  ua::NodeIdText parsed;
  std::string why;
  ASSERT_TRUE(ua::ParseNodeIdText("ns=1;g=C496578A-0DFE-4b8f-870A-745238C6AEAE", parsed, why)) << why;
  EXPECT_EQ(parsed.Id.Type, ua::IdType::Guid);
  EXPECT_TRUE(parsed.Id.GuidId ==
              (ua::Guid{0xC496578A, 0x0DFE, 0x4B8F, {0x87, 0x0A, 0x74, 0x52, 0x38, 0xC6, 0xAE, 0xAE}}));
  EXPECT_EQ(ua::DescribeNodeId(parsed.Id), "ns=1;g=c496578a-0dfe-4b8f-870a-745238c6aeae");
}

TEST(NodeIdText, BadTextIsRefusedWithAReason) {
  const struct {
    const char* Text;
    const char* Why;
  } cases[] = {
      {"", "no node id"},
      {"ns=3", "followed by ';'"},
      {"ns=65536;i=1", "0 to 65535"},
      {"ns=x;i=1", "0 to 65535"},
      {"ns=;i=1", "0 to 65535"},
      {"ns=3;\"DB1\".\"Speed\"", "i=, s=, g= or b="},
      {"nsu=;s=a", "no namespace URI"},
      {"i=4294967296", "0 to 4294967295"},
      {"i=-1", "0 to 4294967295"},
      {"i=", "0 to 4294967295"},
      {"s=", "s= is empty"},
      {"g=C496578A-0DFE-4B8F-870A-745238C6AEA", "8-4-4-4-12"},
      {"g=C496578A+0DFE-4B8F-870A-745238C6AEAE", "8-4-4-4-12"},
      {"g=X496578A-0DFE-4B8F-870A-745238C6AEAE", "8-4-4-4-12"},
      {"b=Q", "base64"},
      {"b=QQ=A", "base64"},
      {"b=QUJD=", "base64"},
      {"b=", "base64"},
  };
  for (const auto& c : cases) {
    ua::NodeIdText parsed;
    std::string why;
    EXPECT_FALSE(ua::ParseNodeIdText(c.Text, parsed, why)) << c.Text;
    EXPECT_NE(why.find(c.Why), std::string::npos) << c.Text << ": " << why;
  }
}

TEST(NodeType, TheTypeListWithSizesArraysAndFactors) {
  const struct {
    const char* Text;
    ua::ImageType Type;
    std::size_t Bytes;
    bool IsArray;
    double Scale;
    const char* Described;
  } cases[] = {
      {"Bool", ua::ImageType::Bool, 1, false, 1, "Bool"},       {"boolean", ua::ImageType::Bool, 1, false, 1, "Bool"},
      {"Byte", ua::ImageType::Byte, 1, false, 1, "Byte"},       {"SInt", ua::ImageType::SInt, 1, false, 1, "SInt"},
      {"SByte", ua::ImageType::SInt, 1, false, 1, "SInt"},      {"Int", ua::ImageType::Int, 2, false, 1, "Int"},
      {"INT16", ua::ImageType::Int, 2, false, 1, "Int"},        {"Word", ua::ImageType::Word, 2, false, 1, "Word"},
      {"UInt16", ua::ImageType::Word, 2, false, 1, "Word"},     {"DInt", ua::ImageType::DInt, 4, false, 1, "DInt"},
      {"Int32", ua::ImageType::DInt, 4, false, 1, "DInt"},      {"DWord", ua::ImageType::DWord, 4, false, 1, "DWord"},
      {"UInt32", ua::ImageType::DWord, 4, false, 1, "DWord"},   {"Real", ua::ImageType::Real, 4, false, 1, "Real"},
      {"Float", ua::ImageType::Real, 4, false, 1, "Real"},      {"LInt", ua::ImageType::LInt, 8, false, 1, "LInt"},
      {"Int64", ua::ImageType::LInt, 8, false, 1, "LInt"},      {"LReal", ua::ImageType::LReal, 8, false, 1, "LReal"},
      {"Double", ua::ImageType::LReal, 8, false, 1, "LReal"},   {"Int[4]", ua::ImageType::Int, 8, true, 1, "Int[4]"},
      {"Bytes[10]", ua::ImageType::Bytes, 10, false, 1, "Bytes[10]"},
      {"Int*10", ua::ImageType::Int, 2, false, 10, "Int*10"},
      {"DInt[3]*0.1", ua::ImageType::DInt, 12, true, 0.1, "DInt[3]*0.1"},
      {"Real*-2.5", ua::ImageType::Real, 4, false, -2.5, "Real*-2.5"},
      {"Byte[65536]", ua::ImageType::Byte, 65536, true, 1, "Byte[65536]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    ua::NodeType type;
    std::string why;
    ASSERT_TRUE(ua::ParseNodeType(c.Text, type, why)) << why;
    EXPECT_EQ(type.Type, c.Type);
    EXPECT_EQ(type.Bytes(), c.Bytes);
    EXPECT_EQ(type.IsArray, c.IsArray);
    EXPECT_EQ(type.Scale, c.Scale);
    EXPECT_EQ(ua::DescribeNodeType(type), c.Described);
  }
}

TEST(NodeType, BadTypesAreRefused) {
  for (const char* text : {"", "Integer", "Int[0]", "Int[65537]", "Int[", "Int[x]", "Int[2", "Bytes", "Bytes[4]*2",
                           "Bool*2", "Int*", "Int*x", "Int*1e3", "Int*1.2.3", "Int*--1", "[4]"}) {
    ua::NodeType type;
    std::string why;
    EXPECT_FALSE(ua::ParseNodeType(text, type, why)) << text;
    EXPECT_FALSE(why.empty()) << text;
  }
}

TEST(NodeLine, TypeThenIdWithBlanksKeptInsideTheId) {
  ua::NodeLine node;
  std::string why;
  ASSERT_TRUE(ua::ParseNodeLine("  Int*10 \t ns=3;s=Motor 1.Speed \r", node, why)) << why;
  EXPECT_EQ(node.Type.Scale, 10);
  EXPECT_EQ(node.IdText, "ns=3;s=Motor 1.Speed");
  EXPECT_EQ(node.Id.Id.Text, "Motor 1.Speed");
  EXPECT_FALSE(ua::ParseNodeLine("Int", node, why));
  EXPECT_FALSE(ua::ParseNodeLine("Int ns=3;", node, why));
  EXPECT_FALSE(ua::ParseNodeLine("Nibble i=3", node, why));
}

TEST(NodeLayout, NodesFollowEachOtherWithoutPadding) {
  std::vector<ua::NodeLine> nodes;
  for (const char* line : {"Bool i=1", "Int i=2", "Real[3] i=3", "Bytes[5] i=4", "LReal i=5"}) {
    ua::NodeLine node;
    std::string why;
    ASSERT_TRUE(ua::ParseNodeLine(line, node, why)) << why;
    nodes.push_back(node);
  }
  std::string why;
  ASSERT_TRUE(ua::LayOutNodes(nodes, 100, 65536, why)) << why;
  const std::size_t expected[] = {100, 101, 103, 115, 120};
  for (std::size_t i = 0; i < nodes.size(); ++i) EXPECT_EQ(nodes[i].ImageOffset, expected[i]) << i;
  // The last node's end exactly at the image's end fits; a byte further does not.
  EXPECT_TRUE(ua::LayOutNodes(nodes, 65536 - 28, 65536, why));
  EXPECT_FALSE(ua::LayOutNodes(nodes, 65536 - 27, 65536, why));
  EXPECT_NE(why.find("i=5"), std::string::npos) << why;
  EXPECT_FALSE(ua::LayOutNodes(nodes, 70000, 65536, why));
}

}  // namespace
