/*
 * Formats the results of a browse as lines of text, without asking the server for anything itself.
 * EndpointLines makes one line per endpoint, joining its mode, policy and user tokens. TreeLines
 * prints the namespace table, then the nodes in the order the tree holds them, then the walk's
 * notes; NodeText builds each node's line and leaves ids and values to the formatters of
 * browse_text.
 */
#include "browse_listing.h"

#include "browse_text.h"

namespace blockhost {

namespace {

constexpr std::size_t kIndentPerLevel = 2;

const char* ModeName(ua::MessageSecurityMode mode) {
  switch (mode) {
    case ua::MessageSecurityMode::None: return "None";
    case ua::MessageSecurityMode::Sign: return "Sign";
    case ua::MessageSecurityMode::SignAndEncrypt: return "SignAndEncrypt";
    case ua::MessageSecurityMode::Invalid: break;
  }
  return "Invalid";
}

std::string TokenText(const ua::UserTokenPolicy& token) {
  switch (token.TokenType) {
    case ua::UserTokenType::Anonymous: return "Anonymous";
    case ua::UserTokenType::UserName:
      // The password's own protection; none named: the channel's (plain on a None channel).
      return "UserName (password " +
             (token.SecurityPolicyUri.empty() ? std::string("as the channel") : PolicyName(token.SecurityPolicyUri)) +
             ")";
    case ua::UserTokenType::Certificate: return "Certificate";
    case ua::UserTokenType::IssuedToken: return "IssuedToken";
  }
  // Reached by a token type that matches none of the cases, which is then shown as its number.
  return "token type " + std::to_string(static_cast<int>(token.TokenType));
}

// "[4]" for an array of four now (or of four fixed), "[]" for one of no
// known length; nothing for a scalar. Servers do not all set ValueRank.
std::string ArrayText(const BrowsedNode& node) {
  const ua::Variant* value = node.Value.Value ? &*node.Value.Value : nullptr;
  // The value's own count wins over what the node declares. Without an array value, a rank of 1
  // with dimensions {4} gives [4], while {0}, no dimensions or several give [].
  if (value && value->IsArray) return "[" + std::to_string(value->Elements.size()) + "]";
  if (node.ValueRank < 1) return std::string();
  if (node.ArrayDimensions.size() == 1 && node.ArrayDimensions[0] != 0)
    return "[" + std::to_string(node.ArrayDimensions[0]) + "]";
  return "[]";
}

// The line grows until the node has no more to say: a repeated node stops after its id, a
// non-variable after its class, and a variable goes on to type and value. Depth 2 gives four
// spaces, behind the two that TreeLines puts before each node.
std::string NodeText(const BrowsedNode& node) {
  std::string text(kIndentPerLevel * static_cast<std::size_t>(node.Depth), ' ');
  text += node.BrowseName.Name.value_or(std::string("(no name)"));
  if (!node.DisplayName.empty() && node.DisplayName != node.BrowseName.Name.value_or(std::string()))
    text += " \"" + node.DisplayName + "\"";
  text += "  " + FormatNodeId(node.Id);
  if (node.ListedAbove) return text + "  (listed above)";
  if (node.Class != ua::NodeClass::Variable) {
    text += std::string("  ") + ua::NodeClassName(node.Class);
    return node.NotWalked ? text + " (the server's own: browse --node " + FormatNodeId(node.Id) + " lists it)" : text;
  }
  text += "  " + node.DataTypeName + ArrayText(node);
  return text + " = " + FormatDataValue(node.Value);
}

}  // namespace

// Cuts after the last '#'; a URI without one comes back whole.
std::string PolicyName(const std::string& policyUri) {
  const std::size_t hash = policyUri.rfind('#');
  return hash == std::string::npos ? policyUri : policyUri.substr(hash + 1);
}

std::vector<std::string> EndpointLines(const std::vector<ua::EndpointDescription>& endpoints) {
  std::vector<std::string> lines{"Endpoints:"};
  for (const ua::EndpointDescription& endpoint : endpoints) {
    std::string tokens;
    for (const ua::UserTokenPolicy& token : endpoint.UserTokens)
      tokens += (tokens.empty() ? "" : ", ") + TokenText(token);
    lines.push_back("  " + endpoint.EndpointUrl + "  " + ModeName(endpoint.SecurityMode) + "  " +
                    PolicyName(endpoint.SecurityPolicyUri) + "  users: " + (tokens.empty() ? "none" : tokens));
  }
  if (endpoints.empty()) lines.push_back("  (none)");
  return lines;
}

std::vector<std::string> TreeLines(const BrowseTree& tree) {
  std::vector<std::string> lines{"Namespaces:"};
  // The number printed is the index that ns= refers to in the node ids below.
  for (std::size_t i = 0; i < tree.Namespaces.size(); ++i)
    lines.push_back("  " + std::to_string(i) + "  " + tree.Namespaces[i]);
  lines.push_back("Nodes:");
  for (const BrowsedNode& node : tree.Nodes) lines.push_back("  " + NodeText(node));
  for (const std::string& note : tree.Notes) lines.push_back("Note: " + note);
  return lines;
}

}  // namespace blockhost
