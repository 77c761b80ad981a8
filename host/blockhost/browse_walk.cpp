/*
 * Walks an OPC UA server's address space depth first and fills a BrowseTree, with requests going
 * out through the ServiceCaller. The namespace table is read first, since references that carry a
 * URI are resolved against it; then the start node is read, and Walk recurses from there. For one
 * parent, Walk collects the references, turns them into children, reads the variables among them
 * in batches, and only then appends and descends into the children one by one. Helpers return
 * false when the walk must stop, with the reason in the shared why_; smaller losses become Notes
 * and the walk goes on.
 */
#include "browse_walk.h"

#include <cstddef>
#include <map>
#include <set>
#include <utility>

#include "browse_text.h"
#include "status_codes.h"

namespace blockhost {

namespace {

// What one Browse may return per node before the server cuts it with a
// continuation point; the server may cut sooner.
constexpr std::uint32_t kMaxReferencesPerNode = 1000;
// Variables whose four attributes one Read asks for, well under the
// MaxNodesPerRead of the servers seen (S7-1500s and node-opcua allow more).
constexpr std::size_t kVariablesPerRead = 64;
// Must equal the number of attributes ReadVariables asks for per variable, because TakeVariable
// finds its results by this stride.
constexpr std::size_t kAttributesPerVariable = 4;
// A type name needs one attribute, not four, so a Read of the same size (64 * 4 = 256) names 256
// types.
constexpr std::size_t kNamesPerRead = kVariablesPerRead * kAttributesPerVariable;
constexpr std::size_t kStartAttributes = 3;

// Only these two faults get the header's ServiceResult added as text; for the others the
// description stands alone.
std::string FaultText(const char* service, ua::ResponseFault fault, const ua::ResponseHeader& header) {
  std::string text = std::string(service) + ": " + ua::DescribeResponseFault(fault);
  if (fault == ua::ResponseFault::ServiceFault || fault == ua::ResponseFault::BadResult)
    text += " (" + ua::DescribeStatusCode(header.ServiceResult) + ")";
  return text;
}

// The namespace check matters: "ns=3;i=6" is a server's own type, while "i=6" is the built-in
// Int32.
bool IsBuiltinTypeId(const ua::NodeId& id) {
  return id.Namespace == 0 && id.Type == ua::IdType::Numeric && id.Numeric >= 1 && id.Numeric <= ua::kLastBuiltinType;
}

// Holds the state of one walk: the ids seen and the type names learned. It keeps references to the
// caller's objects, so these must outlive it.
class Walker {
 public:
  Walker(ServiceCaller& caller, const BrowseOptions& options, BrowseTree& tree, std::string& why)
      : caller_(caller), options_(options), tree_(tree), why_(why) {}

  bool Run() {
    ReadNamespaces();
    BrowsedNode start;
    start.Id = options_.Start;
    if (!ReadStart(start)) return false;
    // A level of one node, so that a start node that is itself a variable goes through the same
    // reading as children do.
    std::vector<BrowsedNode> level{std::move(start)};
    if (!ReadVariables(level)) return false;
    // Marked before the walk, so a reference that leads back to the start node is listed but not
    // walked again.
    visited_.insert(FormatNodeId(options_.Start));
    tree_.Nodes.push_back(std::move(level.front()));
    return Walk(tree_.Nodes.size() - 1, 0);
  }

 private:
  // One request, its response decoded by decode(body, size, handle, response).
  template <typename Response, typename Decode>
  bool Exchange(const char* service, const std::vector<std::uint8_t>& request, std::uint32_t handle, Decode decode,
                Response& response) {
    std::vector<std::uint8_t> body;
    std::string failure;
    // Two ways to fail: the call brought no response, or the response did not decode as the answer
    // to this handle. Both leave the service's name and the reason in why_.
    if (!caller_.Call(request, body, failure)) {
      why_ = std::string(service) + ": " + failure;
      return false;
    }
    const ua::ResponseFault fault = decode(body.data(), body.size(), handle, response);
    if (fault == ua::ResponseFault::None) return true;
    why_ = FaultText(service, fault, response.Header);
    return false;
  }

  bool Read(const std::vector<ua::ReadValueId>& values, std::vector<ua::DataValue>& results) {
    const ua::RequestHeader header = caller_.NewHeader();
    ua::ReadResponse response;
    // The count goes to the decoder along with the handle; callers index the results by the
    // position of what they asked for.
    const std::size_t count = values.size();
    if (!Exchange(
            "Read", ua::EncodeReadAttributesRequest(header, values.data(), count), header.RequestHandle,
            [count](const std::uint8_t* body, std::size_t size, std::uint32_t handle, ua::ReadResponse& out) {
              return ua::DecodeReadResponse(body, size, handle, count, out);
            },
            response))
      return false;
    results = std::move(response.Results);
    return true;
  }

  // The URIs say which namespace a node id's index means; without them the
  // listing still works, with indexes alone.
  void ReadNamespaces() {
    std::vector<ua::DataValue> results;
    if (Read({{ua::NodeId::Number(0, ua::kNamespaceArrayId), ua::kValueAttribute}}, results) && results.front().Value &&
        ua::VariantStringArray(*results.front().Value, tree_.Namespaces))
      return;
    // With an empty table, LocalTarget still accepts targets without a URI but can match none that
    // carry one.
    tree_.Namespaces.clear();
    tree_.Notes.push_back("the server's NamespaceArray could not be read: namespaces are shown by index only");
    // Read may have left a reason here; the walk continues, so it must not look like the cause of
    // a later result.
    why_.clear();
  }

  bool ReadStart(BrowsedNode& start) {
    const ua::NodeId& id = start.Id;
    std::vector<ua::DataValue> results;
    if (!Read({{id, ua::kNodeClassAttribute}, {id, ua::kBrowseNameAttribute}, {id, ua::kDisplayNameAttribute}},
              results))
      return false;
    std::int32_t nodeClass = 0;
    const std::uint32_t status = results[0].StatusOrGood();
    // The Read as a whole can succeed while a single attribute is Bad, as for an unknown node id.
    // The node class is the one attribute the walk insists on; the two names stay empty if they
    // are missing.
    if (ua::IsBad(status) || !results[0].Value || !ua::VariantInt32(*results[0].Value, nodeClass)) {
      why_ = "the node " + FormatNodeId(id) + ": " +
             (ua::IsBad(status) ? ua::DescribeStatusCode(status) : std::string("no node class"));
      return false;
    }
    start.Class = static_cast<ua::NodeClass>(nodeClass);
    if (results[1].Value) ua::VariantQualifiedName(*results[1].Value, start.BrowseName);
    ua::LocalizedText display;
    if (results[2].Value && ua::VariantLocalizedText(*results[2].Value, display))
      start.DisplayName = display.Text.value_or(std::string());
    static_assert(kStartAttributes == 3, "three attributes asked above");
    return true;
  }

  // All of a node's references, the server's cuts followed with BrowseNext.
  bool BrowseAll(const ua::NodeId& node, std::vector<ua::ReferenceDescription>& references) {
    const ua::RequestHeader header = caller_.NewHeader();
    ua::BrowseResponse response;
    if (!Exchange(
            "Browse", ua::EncodeBrowseRequest(header, &node, 1, kMaxReferencesPerNode), header.RequestHandle,
            [](const std::uint8_t* body, std::size_t size, std::uint32_t handle, ua::BrowseResponse& out) {
              return ua::DecodeBrowseResponse(body, size, handle, 1, out);
            },
            response))
      return false;
    // One node was asked for, so the answer is the first result; the loop then reuses this
    // variable for each continuation.
    ua::BrowseResult result = std::move(response.Results.front());
    for (;;) {
      // A Bad status for this node does not end the walk: it becomes a note, and the references
      // gathered before it are kept.
      if (ua::IsBad(result.Status)) {
        tree_.Notes.push_back("the references of " + FormatNodeId(node) + ": " + ua::DescribeStatusCode(result.Status));
        return true;
      }
      for (ua::ReferenceDescription& reference : result.References) references.push_back(std::move(reference));
      if (!result.HasMore()) return true;
      // The point passed here lives inside result, which BrowseNext overwrites. It may do so only
      // after its last use of the point.
      if (!BrowseNext(*result.ContinuationPoint, result)) return false;
    }
  }

  bool BrowseNext(const std::string& point, ua::BrowseResult& result) {
    const ua::RequestHeader header = caller_.NewHeader();
    ua::BrowseResponse response;
    if (!Exchange(
            "BrowseNext", ua::EncodeBrowseNextRequest(header, false, {point}), header.RequestHandle,
            [](const std::uint8_t* body, std::size_t size, std::uint32_t handle, ua::BrowseResponse& out) {
              return ua::DecodeBrowseNextResponse(body, size, handle, 1, out);
            },
            response)) {
      // Release keeps its own failure text to itself, so why_ still tells why the BrowseNext
      // failed.
      Release(point);
      return false;
    }
    result = std::move(response.Results.front());
    return true;
  }

  // A walk that stops with a point still open gives it back, so that a
  // server with few points (S7-1500s keep a handful per session) is not
  // left holding it until the session ends. Its answer changes nothing.
  void Release(const std::string& point) {
    const ua::RequestHeader header = caller_.NewHeader();
    std::vector<std::uint8_t> body;
    std::string ignored;
    caller_.Call(ua::EncodeBrowseNextRequest(header, true, {point}), body, ignored);
  }

  // A reference to a node of this server, its namespace URI (if sent) made an index.
  bool LocalTarget(const ua::ExpandedNodeId& target, ua::NodeId& id) const {
    // Server index 0 means the server being browsed; other values name a different one.
    if (target.ServerIndex != 0) return false;
    id = target.Id;
    if (!target.NamespaceUri) return true;
    for (std::size_t i = 0; i < tree_.Namespaces.size(); ++i)
      if (tree_.Namespaces[i] == *target.NamespaceUri) {
        // The URI takes precedence over the index sent with it: a URI found at Namespaces[3] makes
        // the id ns=3. A URI not in the table gives false.
        id.Namespace = static_cast<std::uint16_t>(i);
        return true;
      }
    return false;
  }

  bool Walk(std::size_t parent, int depth) {
    // A node at the depth limit is listed but not browsed: with Depth 5 the start is at 0 and the
    // nodes at level 5 are the last. Depth 0 lists the start node alone.
    if (depth >= options_.Depth || tree_.Nodes[parent].ListedAbove || tree_.Nodes[parent].NotWalked) return true;
    // A copy, not a reference: the recursion below appends to tree_.Nodes, which may move its
    // elements. For the same reason Walk takes the parent as an index.
    const ua::NodeId parentId = tree_.Nodes[parent].Id;
    std::vector<ua::ReferenceDescription> references;
    if (!BrowseAll(parentId, references)) return false;
    std::vector<BrowsedNode> children;
    for (const ua::ReferenceDescription& reference : references) {
      BrowsedNode child;
      if (!LocalTarget(reference.Target, child.Id)) {
        tree_.Notes.push_back("a reference of " + FormatNodeId(parentId) + " to another server, not followed");
        continue;
      }
      child.Depth = depth + 1;
      child.BrowseName = reference.BrowseName;
      child.DisplayName = reference.DisplayName.Text.value_or(std::string());
      child.Class = reference.Class;
      // insert reports false in second when the id was already there. The key is the text form, so
      // targets must have gone through LocalTarget first, or one node could appear under two keys.
      child.ListedAbove = !visited_.insert(FormatNodeId(child.Id)).second;
      child.NotWalked = child.Id == ua::NodeId::Number(0, ua::kServerObjectId);
      children.push_back(std::move(child));
    }
    // Siblings are read together before any is descended into, which lets their variables share
    // Reads. After this the children are complete and can be moved into the tree.
    if (!ReadVariables(children)) return false;
    for (BrowsedNode& child : children) {
      // Appending the child and then its subtree gives the listing order: each node after its
      // parent and before the parent's next child.
      tree_.Nodes.push_back(std::move(child));
      if (!Walk(tree_.Nodes.size() - 1, depth + 1)) return false;
    }
    return true;
  }

  // DataType, ValueRank, ArrayDimensions and Value of the variables among
  // nodes, a batch to a Read; then the names of their data types.
  bool ReadVariables(std::vector<BrowsedNode>& nodes) {
    // Pointers into nodes, so that vector must not grow or shrink until NameDataTypes has
    // returned. Nodes marked ListedAbove are skipped, as their values are read where they were
    // first met.
    std::vector<BrowsedNode*> variables;
    for (BrowsedNode& node : nodes)
      if (node.Class == ua::NodeClass::Variable && !node.ListedAbove) variables.push_back(&node);
    for (std::size_t first = 0; first < variables.size(); first += kVariablesPerRead) {
      // The last batch may be short: 150 variables go out as 64, 64 and 22. With no variables, no
      // Read is sent.
      const std::size_t end =
          first + kVariablesPerRead < variables.size() ? first + kVariablesPerRead : variables.size();
      std::vector<ua::ReadValueId> values;
      for (std::size_t i = first; i < end; ++i)
        for (std::uint32_t attribute :
             {ua::kDataTypeAttribute, ua::kValueRankAttribute, ua::kArrayDimensionsAttribute, ua::kValueAttribute})
          values.push_back({variables[i]->Id, attribute});
      std::vector<ua::DataValue> results;
      if (!Read(values, results)) return false;
      // Results come in the order asked. Variable 70 is in the batch that starts at 64, so its
      // four begin at (70 - 64) * 4 = 24.
      for (std::size_t i = first; i < end; ++i)
        TakeVariable(*variables[i], &results[(i - first) * kAttributesPerVariable]);
    }
    return NameDataTypes(variables);
  }

  // The indexes follow the attribute order in ReadVariables; change both together. An attribute
  // without a value leaves the field's default, such as ValueRank -1. The Value is kept as a whole
  // DataValue, so a Bad status reaches the listing.
  static void TakeVariable(BrowsedNode& node, const ua::DataValue* results) {
    if (results[0].Value) ua::VariantNodeId(*results[0].Value, node.DataType);
    if (results[1].Value) ua::VariantInt32(*results[1].Value, node.ValueRank);
    if (results[2].Value) ua::VariantUInt32Array(*results[2].Value, node.ArrayDimensions);
    node.Value = results[3];
  }

  // Built-in types by their own names; the others (enumerations,
  // structures, a PLC's own types) by their browse names, read once each.
  bool NameDataTypes(const std::vector<BrowsedNode*>& variables) {
    std::vector<ua::NodeId> unknown;
    for (const BrowsedNode* node : variables) {
      const std::string key = FormatNodeId(node->DataType);
      if (IsBuiltinTypeId(node->DataType) || node->DataType.IsNull() || typeNames_.count(key)) continue;
      // Entering the key now also keeps a type shared by several variables from being asked for
      // twice.
      typeNames_[key] = FormatNodeId(node->DataType);  // kept if the server cannot name it
      unknown.push_back(node->DataType);
    }
    for (std::size_t first = 0; first < unknown.size(); first += kNamesPerRead) {
      const std::size_t end = first + kNamesPerRead < unknown.size() ? first + kNamesPerRead : unknown.size();
      std::vector<ua::ReadValueId> values;
      for (std::size_t i = first; i < end; ++i) values.push_back({unknown[i], ua::kBrowseNameAttribute});
      std::vector<ua::DataValue> results;
      if (!Read(values, results)) return false;
      for (std::size_t i = first; i < end; ++i) {
        ua::QualifiedName name;
        if (results[i - first].Value && ua::VariantQualifiedName(*results[i - first].Value, name) && name.Name)
          typeNames_[FormatNodeId(unknown[i])] = *name.Name;
      }
    }
    // Done for all the variables, not just those with new types, since a name may come from an
    // earlier level.
    for (BrowsedNode* node : variables) node->DataTypeName = DataTypeName(node->DataType);
    return true;
  }

  // Expects NameDataTypes to have filled typeNames_; a null type, as when DataType could not be
  // read, shows as "?".
  std::string DataTypeName(const ua::NodeId& type) const {
    if (type.IsNull()) return "?";
    if (IsBuiltinTypeId(type)) return ua::BuiltinTypeName(static_cast<ua::BuiltinType>(type.Numeric));
    const auto found = typeNames_.find(FormatNodeId(type));
    return found == typeNames_.end() ? FormatNodeId(type) : found->second;
  }

  ServiceCaller& caller_;
  const BrowseOptions& options_;
  BrowseTree& tree_;
  std::string& why_;
  std::set<std::string> visited_;
  // Kept for the whole walk, keyed by the type's id as text, so a later level reuses names already
  // read.
  std::map<std::string, std::string> typeNames_;
};

}  // namespace

// Clears what an earlier walk left in tree and why, then runs a fresh Walker. After a failure,
// tree keeps the nodes appended so far.
bool WalkTree(ServiceCaller& caller, const BrowseOptions& options, BrowseTree& tree, std::string& why) {
  tree = BrowseTree();
  why.clear();
  return Walker(caller, options, tree, why).Run();
}

}  // namespace blockhost
