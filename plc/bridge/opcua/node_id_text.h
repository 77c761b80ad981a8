#pragma once
// Node ids as a user writes them in a Node line, in the standard text form:
// an optional namespace ("ns=3;" by index or "nsu=URI;" by URI), then the
// identifier ("i=1001", "s=Speed", "g=" and a GUID, "b=" and base64). A
// text without "i=", "s=", "g=" or "b=" is a string id as it stands
// ("\"DB1\".\"Speed\"", as S7-1500 servers name variables). An id that
// names no namespace lies in the PLC's Namespace, which is looked up on
// the server at every connect; so parsing leaves that to the connect.
#include <cstdint>
#include <string>

#include "ua_node_id.h"

namespace ostrel::bridge::opcua {

enum class NamespaceSource : std::uint8_t {
  PlcDefault,  // none named: the PLC's Namespace (namespace 0 without it)
  Index,       // ns=: Id.Namespace holds it
  Uri,         // nsu=: NamespaceUri names it
};

struct NodeIdText {
  NamespaceSource Source = NamespaceSource::PlcDefault;
  std::string NamespaceUri;
  NodeId Id;
};

// False, with why in words, when the text is no node id.
bool ParseNodeIdText(const std::string& text, NodeIdText& parsed, std::string& why);

// Base64 as the standard text form's "b=" uses it (padding optional).
bool DecodeBase64(const std::string& text, std::string& bytes);

}  // namespace ostrel::bridge::opcua
