#pragma once
// browse --area: the variables found, as a [PLCn] and an [AreaN] section
// to paste into OSL_S7AG.ini. Each variable gets a Node line whose TYPE
// comes from its data type (a Float is Real, an Int16 Int, an array of four
// Int16 Int[4], a String or ByteString Bytes[n] with n its current length);
// a variable no TYPE fits (a structure, text in an array, a matrix, an
// empty string) gets a comment instead, so the section parses as printed.
// Node ids in the PLC's Namespace (the namespace most variables are in)
// are written without it, as S7-1500 users know them ("DB1"."Speed");
// others by their namespace URI, which stays right when indexes change.
#include <cstdint>
#include <string>
#include <vector>

#include "browse_walk.h"

namespace blockhost {

struct EndpointUrl {
  std::string Host;
  std::uint16_t Port = 4840;
  std::string Path;  // after the port's '/', empty for none
};

// "opc.tcp://host[:port][/path]"; false, with why, for anything else.
bool ParseEndpointUrl(const std::string& text, EndpointUrl& url, std::string& why);

struct AreaSection {
  int Area = 1;
  int Plc = 1;
  EndpointUrl Endpoint;
  std::string User;  // empty: anonymous
};

// The TYPE of a variable's Node line ("Real", "Int[4]", "Bytes[12]"), or
// false with why no TYPE fits it.
bool SuggestNodeType(const BrowsedNode& node, std::string& type, std::string& why);
std::vector<std::string> AreaLines(const BrowseTree& tree, const AreaSection& section);

}  // namespace blockhost
