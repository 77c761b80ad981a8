#pragma once
// browse's walk of a server's address space: from a start node (Objects by
// default) down its forward hierarchical references, depth-limited, in the
// order the server gives them, each node listed once. For each variable it
// reads what a Node line needs: DataType (by name), ValueRank,
// ArrayDimensions and the current Value. The walk speaks only through a
// ServiceCaller (one request body out, its response body back), so it runs
// the same over a real session and over a test's fake server.
#include <cstdint>
#include <string>
#include <vector>

#include "ua_browse.h"
#include "ua_node_id.h"
#include "ua_services.h"
#include "ua_variant.h"

namespace blockhost {

namespace ua = ostrel::bridge::opcua;

class ServiceCaller {
 public:
  virtual ~ServiceCaller() = default;
  // A request header of the session: its authentication token and a new handle.
  virtual ua::RequestHeader NewHeader() = 0;
  // One service request's body out, its response's body back; false, with
  // why in words, when the exchange itself failed (the connection, not the
  // service: a ServiceFault is a response).
  virtual bool Call(const std::vector<std::uint8_t>& request, std::vector<std::uint8_t>& response,
                    std::string& why) = 0;
};

// Objects and four levels below it: an S7-1500's "DB1"."Speed" lies at
// Objects / PLC / DataBlocksGlobal / DB1 / Speed.
constexpr int kDefaultBrowseDepth = 5;
constexpr int kMaxBrowseDepth = 64;

struct BrowseOptions {
  ua::NodeId Start = ua::NodeId::Number(0, ua::kObjectsFolderId);
  int Depth = kDefaultBrowseDepth;  // levels below the start node
};

struct BrowsedNode {
  int Depth = 0;  // 0: the start node
  ua::NodeId Id;
  ua::QualifiedName BrowseName;
  std::string DisplayName;
  ua::NodeClass Class = ua::NodeClass::Unspecified;
  bool ListedAbove = false;  // reached again by another reference: not walked twice
  bool NotWalked = false;    // the server's own object: listed, its children left out
  // Variables only.
  ua::NodeId DataType;
  std::string DataTypeName;
  std::int32_t ValueRank = -1;  // scalar
  std::vector<std::uint32_t> ArrayDimensions;
  ua::DataValue Value;
};

struct BrowseTree {
  std::vector<std::string> Namespaces;  // the server's NamespaceArray: index to URI
  std::vector<BrowsedNode> Nodes;       // in walking order, each after its parent
  std::vector<std::string> Notes;       // what the walk left out, in words
};

// False, with why, when an exchange failed, a response did not answer its
// request or the start node is unknown; tree then holds what was walked.
bool WalkTree(ServiceCaller& caller, const BrowseOptions& options, BrowseTree& tree, std::string& why);

}  // namespace blockhost
