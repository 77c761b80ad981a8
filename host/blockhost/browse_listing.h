#pragma once
// What browse prints: the server's endpoints with their security (mode,
// policy, the user tokens each accepts), the namespaces, and the tree, a
// node a line, indented by its depth: browse name, node id, then the data
// type and value of a variable or the class of any other node.
#include <string>
#include <vector>

#include "browse_walk.h"
#include "ua_services.h"

namespace blockhost {

std::vector<std::string> EndpointLines(const std::vector<ua::EndpointDescription>& endpoints);
std::vector<std::string> TreeLines(const BrowseTree& tree);
// "Basic256Sha256" of "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256".
std::string PolicyName(const std::string& policyUri);

}  // namespace blockhost
