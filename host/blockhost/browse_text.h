#pragma once
// browse's words for what a server holds: node ids in the standard text
// form ("ns=3;s=\"DB1\".\"Speed\"", "i=85", "g=...", "b=" and base64, which
// a Node line takes back as it stands), and values as a listing shows them
// (numbers, text in quotes, bytes in hex, arrays cut after a few elements).
#include <string>

#include "ua_node_id.h"
#include "ua_variant.h"

namespace blockhost {

std::string FormatNodeId(const ostrel::bridge::opcua::NodeId& id);
// The identifier alone, without its namespace part: "s=Speed", "i=1001".
std::string FormatIdentifier(const ostrel::bridge::opcua::NodeId& id);
std::string EncodeBase64(const std::string& bytes);
// The value, or its StatusCode's name when Bad, or "(no value)".
std::string FormatDataValue(const ostrel::bridge::opcua::DataValue& value);

}  // namespace blockhost
