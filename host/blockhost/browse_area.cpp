/*
 * Turns a browsed tree into the text of a PLC section and an area section, and parses the endpoint
 * URL that supplies host, port and path. AreaLines drives the work: it picks the PLC's namespace
 * by counting variables, writes the PLC section, then takes the nodes in tree order and asks
 * SuggestNodeType for each variable's TYPE. The chosen namespace must be the same for the PLC
 * section and for each node id, because ids in it are written without a namespace. Functions that
 * can refuse return false and put the reason in why, which ends up in a comment line for a
 * variable.
 */
#include "browse_area.h"

#include <map>

#include "browse_text.h"
#include "integer_rule.h"
#include "node_type.h"
#include "status_codes.h"

namespace blockhost {

namespace {

constexpr char kScheme[] = "opc.tcp://";
// Start of a TYPE made by SuggestBytes; an array of Byte reads "Byte[4]" and does not match.
constexpr char kBytesType[] = "Bytes[";
constexpr std::int32_t kMaxPort = 65535;
// BaseDataType, any type at all: the value says which one it is now.
constexpr std::uint32_t kBaseDataTypeId = 24;

struct TypeOfBuiltin {
  ua::BuiltinType Builtin;
  const char* Type;
};

// The TYPE a built-in type lands as. UInt64 has no TYPE of its own: LInt
// holds it up to 2^63-1 and saturates above, as every conversion does.
const TypeOfBuiltin kTypesOfBuiltins[] = {
    {ua::BuiltinType::Boolean, "Bool"}, {ua::BuiltinType::SByte, "SInt"},   {ua::BuiltinType::Byte, "Byte"},
    {ua::BuiltinType::Int16, "Int"},    {ua::BuiltinType::UInt16, "Word"},  {ua::BuiltinType::Int32, "DInt"},
    {ua::BuiltinType::UInt32, "DWord"}, {ua::BuiltinType::Int64, "LInt"},   {ua::BuiltinType::UInt64, "LInt"},
    {ua::BuiltinType::Float, "Real"},   {ua::BuiltinType::Double, "LReal"},
};

// Null means that the table has no TYPE; SuggestNodeType tests for this before SuggestArray builds
// a string from the result.
const char* TypeOf(ua::BuiltinType builtin) {
  for (const TypeOfBuiltin& entry : kTypesOfBuiltins)
    if (entry.Builtin == builtin) return entry.Type;
  return nullptr;
}

bool IsByteRun(ua::BuiltinType builtin) {
  return builtin == ua::BuiltinType::String || builtin == ua::BuiltinType::ByteString;
}

// The built-in type the value comes as: the DataType's own when it is one,
// else the value's (an enumeration comes as Int32, a Duration as Double).
bool BuiltinOf(const BrowsedNode& node, ua::BuiltinType& builtin) {
  const ua::NodeId& type = node.DataType;
  // In namespace 0 the low numeric ids name the built-in types themselves, so Int16, i=4, casts
  // straight to the enum and needs no current value.
  if (type.Namespace == 0 && type.Type == ua::IdType::Numeric && type.Numeric >= 1 &&
      type.Numeric <= ua::kLastBuiltinType && type.Numeric != kBaseDataTypeId) {
    builtin = static_cast<ua::BuiltinType>(type.Numeric);
    return true;
  }
  if (!node.Value.Value || node.Value.Value->Type == ua::BuiltinType::Null) return false;
  builtin = node.Value.Value->Type;
  return true;
}

// Needs a current value, because the length in Int[4] is the number of elements it has now, not a
// declared size. Text and byte strings are refused first, which also keeps TypeOf from giving null
// at the end: SuggestNodeType lets through just those and the types in the table.
bool SuggestArray(const BrowsedNode& node, ua::BuiltinType builtin, std::string& type, std::string& why) {
  const ua::Variant* value = node.Value.Value ? &*node.Value.Value : nullptr;
  if (IsByteRun(builtin)) {
    why = std::string("an array of ") + ua::BuiltinTypeName(builtin) + "s";
    return false;
  }
  if (!value || !value->IsArray) {
    why = "an array without a current value to count";
    return false;
  }
  if (value->Dimensions.size() > 1) {
    why = "a matrix of " + std::to_string(value->Dimensions.size()) + " dimensions";
    return false;
  }
  if (value->Elements.empty() || value->Elements.size() > ostrel::bridge::opcua::kMaxNodeElements) {
    why = "an array of " + std::to_string(value->Elements.size()) + " elements now";
    return false;
  }
  type = std::string(TypeOf(builtin)) + "[" + std::to_string(value->Elements.size()) + "]";
  return true;
}

// length is 0 for a missing value, a null string, an empty one or an array, so one test refuses
// them all, along with values longer than kMaxNodeElements.
bool SuggestBytes(const BrowsedNode& node, ua::BuiltinType builtin, std::string& type, std::string& why) {
  const ua::Variant* value = node.Value.Value ? &*node.Value.Value : nullptr;
  const std::size_t length = value && !value->IsArray && value->Elements.size() == 1 && value->Elements[0].Bytes
                                 ? value->Elements[0].Bytes->size()
                                 : 0;
  if (length == 0 || length > ostrel::bridge::opcua::kMaxNodeElements) {
    why = std::string("a ") + ua::BuiltinTypeName(builtin) + " of " + std::to_string(length) +
          " bytes now: give it Bytes[n] with n its longest length";
    return false;
  }
  type = "Bytes[" + std::to_string(length) + "]";
  return true;
}

// Either sign is enough: ValueRank may be below 1 although the value sent is an array.
bool IsArrayNode(const BrowsedNode& node) {
  return node.ValueRank >= 1 || (node.Value.Value && node.Value.Value->IsArray);
}

// The namespace most variables are in (0 for none): the [PLCn]'s Namespace.
std::uint16_t PlcNamespace(const BrowseTree& tree) {
  std::map<std::uint16_t, std::size_t> counts;
  for (const BrowsedNode& node : tree.Nodes)
    if (node.Class == ua::NodeClass::Variable && !node.ListedAbove && node.Id.Namespace != 0)
      ++counts[node.Id.Namespace];
  std::uint16_t best = 0;
  std::size_t bestCount = 0;
  // The map runs in ascending order and the test is strict, so the lowest index wins a tie: three
  // variables each in namespaces 2 and 3 give 2.
  for (const auto& [ns, count] : counts)
    if (count > bestCount) {
      best = ns;
      bestCount = count;
    }
  // An index beyond the namespace table becomes 0, since PlcLines uses the result to index that
  // table.
  return best < tree.Namespaces.size() ? best : 0;
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// A string id that a Node line may give bare: nothing a parser would take
// for a form ("i=..", "ns=.."), no blank the ini reader would trim.
bool CanStandBare(const std::string& text) {
  for (const char* form : {"i=", "s=", "g=", "b=", "ns=", "nsu="})
    if (StartsWith(text, form)) return false;
  return !text.empty() && text.front() != ' ' && text.back() != ' ' && text.front() != '\t' && text.back() != '\t';
}

// Ids in the PLC's namespace go without one, so an id in namespace 0 needs its explicit ns=0; as
// soon as the PLC has a Namespace. Others go by URI. A semicolon inside the URI would end the nsu=
// part early, so such a URI gives way to the index form, as does an index that the table lacks.
std::string AreaNodeId(const ua::NodeId& id, std::uint16_t plcNamespace, const std::vector<std::string>& namespaces) {
  if (plcNamespace != 0 && id.Namespace == plcNamespace)
    return id.Type == ua::IdType::String && CanStandBare(id.Text) ? id.Text : FormatIdentifier(id);
  if (id.Namespace == 0) return (plcNamespace ? "ns=0;" : "") + FormatIdentifier(id);
  if (id.Namespace < namespaces.size() && namespaces[id.Namespace].find(';') == std::string::npos)
    return "nsu=" + namespaces[id.Namespace] + ";" + FormatIdentifier(id);
  return FormatNodeId(id);
}

std::vector<std::string> PlcLines(const BrowseTree& tree, const AreaSection& section, std::uint16_t plcNamespace) {
  std::vector<std::string> lines{"[PLC" + std::to_string(section.Plc) + "]", "Protocol=OpcUa",
                                 "Host=" + section.Endpoint.Host, "Port=" + std::to_string(section.Endpoint.Port)};
  if (!section.Endpoint.Path.empty()) lines.push_back("EndpointPath=" + section.Endpoint.Path);
  if (plcNamespace != 0) lines.push_back("Namespace=" + tree.Namespaces[plcNamespace]);
  lines.push_back("Security=None");
  if (!section.User.empty()) {
    lines.push_back("User=" + section.User);
    lines.push_back("; Password= the user's password (browse prints none)");
  }
  return lines;
}

}  // namespace

// why holds the general message from the start, so the early returns need not set it; success
// clears it. With plc:4840/a/b after the scheme, the host is plc, the port 4840 and the path a/b
// without its leading slash. Without a port, the default of a fresh EndpointUrl stays. After
// false, url may be partly filled.
bool ParseEndpointUrl(const std::string& text, EndpointUrl& url, std::string& why) {
  url = EndpointUrl();
  why = "an endpoint URL is opc.tcp://host[:port][/path], not \"" + text + "\"";
  if (!StartsWith(text, kScheme)) return false;
  const std::string rest = text.substr(std::char_traits<char>::length(kScheme));
  const std::size_t slash = rest.find('/');
  const std::string authority = rest.substr(0, slash);
  if (slash != std::string::npos) url.Path = rest.substr(slash + 1);
  const std::size_t colon = authority.find(':');
  url.Host = authority.substr(0, colon);
  if (url.Host.empty()) return false;
  if (colon != std::string::npos) {
    std::int32_t port = 0;
    // The range is tested on the 32-bit number before the cast, since 70000 would narrow to 4464
    // in 16 bits.
    if (!hx::TryConvertInteger(authority.substr(colon + 1), port) || port < 1 || port > kMaxPort) {
      why = "the port in " + text + " is not 1 to 65535";
      return false;
    }
    url.Port = static_cast<std::uint16_t>(port);
  }
  why.clear();
  return true;
}

// Settles the built-in type first, then the shape. The array test comes before the byte-run test,
// so an array of strings is refused by SuggestArray rather than measured as one string.
bool SuggestNodeType(const BrowsedNode& node, std::string& type, std::string& why) {
  ua::BuiltinType builtin = ua::BuiltinType::Null;
  if (!BuiltinOf(node, builtin)) {
    why = "a " + node.DataTypeName + " without a current value to tell its type";
    return false;
  }
  if (!TypeOf(builtin) && !IsByteRun(builtin)) {
    why = "a " + node.DataTypeName + ", which no TYPE holds";
    return false;
  }
  if (IsArrayNode(node)) return SuggestArray(node, builtin, type, why);
  if (IsByteRun(builtin)) return SuggestBytes(node, builtin, type, why);
  type = TypeOf(builtin);
  return true;
}

std::vector<std::string> AreaLines(const BrowseTree& tree, const AreaSection& section) {
  const std::uint16_t plcNamespace = PlcNamespace(tree);
  std::vector<std::string> lines = PlcLines(tree, section, plcNamespace);
  lines.push_back("[Area" + std::to_string(section.Area) + "]");
  lines.push_back("PLC=" + std::to_string(section.Plc));
  lines.push_back("ImageOffset=0");
  // Counts the Node lines written, not the variables seen, so the keys run from Node1 without gaps
  // when a variable becomes a comment.
  int number = 0;
  bool bytesSaid = false;
  for (const BrowsedNode& node : tree.Nodes) {
    // A node already listed is skipped, so a variable reached by two paths gets one line.
    if (node.Class != ua::NodeClass::Variable || node.ListedAbove) continue;
    std::string type, why;
    const std::string id = AreaNodeId(node.Id, plcNamespace, tree.Namespaces);
    if (!SuggestNodeType(node, type, why)) {
      lines.push_back("; " + id + ": " + why);
      continue;
    }
    // Beside a PLC's own namespace, namespace 0 holds the server's own
    // variables (its clock, its diagnostics): not what a model reads, so
    // they stay out unless taken by hand.
    if (plcNamespace != 0 && node.Id.Namespace == 0) {
      lines.push_back("; " + node.BrowseName.Name.value_or(std::string()) +
                      ", the server's own (namespace 0), left out: NodeN=" + type + " " + id + " reads it");
      continue;
    }
    // The line stands, as the variable's type says; the bridge will refuse it
    // the same way until the server lets it be read.
    if (ua::IsBad(node.Value.StatusOrGood()))
      lines.push_back("; the next node answers " + ua::DescribeStatusCode(node.Value.StatusOrGood()) + " now");
    if (type.compare(0, std::char_traits<char>::length(kBytesType), kBytesType) == 0 && !bytesSaid) {
      lines.push_back("; Bytes[n]: n is the value's length now; a longer value is refused: give the longest it gets");
      bytesSaid = true;
    }
    lines.push_back("Node" + std::to_string(++number) + "=" + type + " " + id);
  }
  if (number == 0) lines.push_back("; no variable found under the start node");
  return lines;
}

}  // namespace blockhost
