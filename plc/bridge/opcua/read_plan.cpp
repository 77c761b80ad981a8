/*
 * Reads an area's Node lines, lays them out in the PLC image, cuts all nodes into OPC UA Read
 * requests and writes the answers back into the image. The order is AddArea for each area, then
 * Plan with the server's namespaces and limits, then EncodeRequest and TakeResponse for each
 * request. Plan fills flat lists in which resolved_[i] and nodeAt_[i] speak of the same node; a
 * request is a run of such indexes and may span areas. Adding or dropping an area forgets the
 * plan, so Plan must run again.
 */
#include "read_plan.h"

#include <algorithm>

#include "plc_image.h"
#include "settings_keys.h"
#include "status_codes.h"
#include "value_placement.h"

namespace ostrel::bridge::opcua {

namespace {

constexpr const char* kNodeKeyPrefix = "Node";
// After the first NodeN missing, the numbers looked at for a Node line
// further on: a line numbered past a gap is a slip the user hears of, not a
// node silently left out.
constexpr std::size_t kGapProbe = 64;
// The part of a ReadValueId after its NodeId: the attribute id (4), a null
// index range (4) and the default data encoding's QualifiedName (2 + 4).
constexpr std::size_t kReadValueTailBytes = 14;
// A Read body's header carries the session's authentication token, which
// the plan does not see: room for one as servers make them (a GUID, or an
// opaque id of up to 64 bytes) beyond a null token's size.
constexpr std::size_t kAuthenticationTokenAllowance = 72;
// Namespaces named in a why, so a user sees the URI the server has.
constexpr std::size_t kNamespacesShown = 8;

std::string NodeKey(std::size_t number) { return kNodeKeyPrefix + std::to_string(number); }

// "12..13", or "12" for a single byte.
std::string ImageRange(std::size_t offset, std::size_t bytes) {
  return std::to_string(offset) + (bytes > 1 ? ".." + std::to_string(offset + bytes - 1) : std::string());
}

// A NodeId's encoding is shorter or longer depending on its namespace and identifier, so the size
// is found by writing it to a scratch buffer.
std::size_t EncodedNodeIdBytes(const NodeId& id) {
  std::vector<std::uint8_t> scratch;
  UaWriter writer(scratch);
  WriteNodeId(writer, id);
  return scratch.size();
}

// "0 http://opcfoundation.org/UA/, 1 urn:server, ...".
std::string ListNamespaces(const std::vector<std::string>& namespaceArray) {
  std::string text;
  for (std::size_t i = 0; i < namespaceArray.size() && i < kNamespacesShown; ++i)
    text += (i ? ", " : "") + std::to_string(i) + " " + namespaceArray[i];
  if (namespaceArray.size() > kNamespacesShown) text += ", ...";
  return text.empty() ? "none" : text;
}

// A namespace's place in the array is the index node ids carry. The URI must match exactly, the
// first of two equal ones wins, and index is left alone on failure.
bool FindNamespace(const std::vector<std::string>& namespaceArray, const std::string& uri, std::uint16_t& index) {
  const auto found = std::find(namespaceArray.begin(), namespaceArray.end(), uri);
  if (found == namespaceArray.end()) return false;
  const auto at = static_cast<std::size_t>(found - namespaceArray.begin());
  // A node id holds its namespace in 16 bits: place 65536 would wrap to 0 and silently name
  // another namespace.
  if (at > UINT16_MAX) return false;
  index = static_cast<std::uint16_t>(at);
  return true;
}

// "ns=3;s=Speed", "nsu=urn:plc;i=7": the ";" that ends the namespace is the
// node id's own; any other one (a comment behind the id) still gets the
// settings' note.
bool NamespaceSemicolonOnly(const NodeLine& node) {
  if (node.Id.Source == NamespaceSource::PlcDefault) return false;
  const std::size_t syntax = node.IdText.find(';');
  // True for exactly one semicolon: "ns=3;s=Speed" passes, "ns=3;s=A;B" does not.
  return syntax != std::string::npos && node.IdText.find(';', syntax + 1) == std::string::npos;
}

// Node1, Node2, ... up to the first one missing, every line taken (so none
// is noted as an unknown key); empty, or the first problem: a line that is
// no Node line, a line numbered past a gap, no line at all.
std::string TakeNodeLines(SectionKeys& keys, std::vector<NodeLine>& nodes) {
  std::string problem;
  std::size_t number = 1;
  for (;; ++number) {
    const std::string key = NodeKey(number);
    const std::string line = keys.Take(key.c_str());
    if (line.empty()) break;
    NodeLine node;
    std::string why;
    // Only the first problem is kept. The loop still runs on after it, to take the remaining
    // lines.
    if (!ParseNodeLine(line, node, why) && problem.empty()) problem = key + "=" + line + ": " + why;
    if (problem.empty() && number > kPlcImageSize)
      problem = "more Node lines than the image has bytes (" + std::to_string(kPlcImageSize) + ")";
    if (problem.empty() && NamespaceSemicolonOnly(node)) keys.SemicolonBelongs(key.c_str());
    if (problem.empty()) nodes.push_back(std::move(node));
  }
  // The loop above stopped at the missing number, so the probe starts one after it: with Node3
  // missing, Node4 to Node67 are looked at.
  for (std::size_t further = number + 1; further <= number + kGapProbe && problem.empty(); ++further) {
    if (!keys.Take(NodeKey(further).c_str()).empty())
      problem = NodeKey(further) + "= follows a missing or empty " + NodeKey(number) +
                "= (the Node lines are numbered 1, 2, ... without a gap)";
  }
  if (problem.empty() && nodes.empty()) problem = "no Node1= (each Node line is TYPE NODEID)";
  return problem;
}

}  // namespace

// The area is added only when all of its keys read well; on false areas_ is as it was, but the
// plan is gone either way.
bool ReadPlan::AddArea(SectionKeys& keys, AreaPlacement& placement, std::string& why) {
  ForgetPlan();
  Area area;
  why = TakeNodeLines(keys, area.Nodes);
  // Taken even when a Node line was wrong, so that this key is not noted as unknown on top of the
  // real problem.
  const std::string offsetText = keys.Take("ImageOffset");
  std::int32_t offset = 0;
  if (why.empty())
    why = NumberProblem("ImageOffset", offsetText, 0, static_cast<std::int32_t>(kPlcImageSize) - 1, offset);
  if (why.empty()) LayOutNodes(area.Nodes, static_cast<std::size_t>(offset), kPlcImageSize, why);
  if (!why.empty()) return false;
  // There is a last node, because TakeNodeLines reports an empty list as a problem.
  const NodeLine& last = area.Nodes.back();
  placement.ImageOffset = static_cast<std::uint32_t>(offset);
  // Counts from ImageOffset to the end of the last node, gaps between nodes included: offset 10
  // with a last node of 4 bytes at 16 gives 10. This needs the last line to lie furthest into the
  // image.
  placement.ImageBytes = static_cast<std::uint32_t>(last.ImageOffset + last.Type.Bytes() - placement.ImageOffset);
  area.Placement = placement;
  areas_.push_back(std::move(area));
  return true;
}

void ReadPlan::DropLastArea() {
  // nodeAt_ holds indexes into areas_, so a plan kept past the removal would lead LineOf to an
  // area that is gone.
  ForgetPlan();
  if (!areas_.empty()) areas_.pop_back();
}

std::size_t ReadPlan::AreaCount() const noexcept { return areas_.size(); }

std::string ReadPlan::DescribeArea(std::size_t area) const {
  if (area >= areas_.size()) return "no such area";
  const Area& described = areas_[area];
  const std::size_t nodes = described.Nodes.size();
  return std::to_string(nodes) + (nodes == 1 ? " node" : " nodes") + ", image " +
         ImageRange(described.Placement.ImageOffset, described.Placement.ImageBytes);
}

const std::vector<NodeLine>& ReadPlan::NodesOf(std::size_t area) const {
  // Gives an unknown area something lasting to refer to. A reference to a real area's nodes ends
  // with that area, so do not hold one across DropLastArea.
  static const std::vector<NodeLine> kNone;
  return area < areas_.size() ? areas_[area].Nodes : kNone;
}

std::vector<std::string> ReadPlan::DescribeNodes(std::size_t area) const {
  std::vector<std::string> lines;
  for (std::size_t n = 0; n < NodesOf(area).size(); ++n) {
    const NodeLine& node = NodesOf(area)[n];
    // Node lines are numbered without a gap, so the line at index n is always the one with key
    // number n + 1.
    lines.push_back(NodeKey(n + 1) + " " + DescribeNodeType(node.Type) + " " + node.IdText + ": image " +
                    ImageRange(node.ImageOffset, node.Type.Bytes()));
  }
  return lines;
}

// Clears what Plan worked out but keeps areas_ and nodesPerReadCap_. If the cap went too, a new
// plan after HalveNodesPerRead would ask for as many nodes as before.
void ReadPlan::ForgetPlan() noexcept {
  resolved_.clear();
  nodeAt_.clear();
  requests_.clear();
  refused_.clear();
  answers_.clear();
  responses_.clear();
  mostNodesPlanned_ = 0;
}

bool ReadPlan::Plan(const std::vector<std::string>& namespaceArray, const std::string& plcNamespaceUri,
                    std::uint32_t maxNodesPerRead, std::size_t maxRequestBodyBytes, std::string& why) {
  ForgetPlan();
  why.clear();
  // Cut works on the ids Resolve has filled in, so the order matters. A failure in either clears
  // the half-filled lists, leaving no request to send.
  if (!Resolve(namespaceArray, plcNamespaceUri, why) || !Cut(maxNodesPerRead, maxRequestBodyBytes, why)) {
    ForgetPlan();
    return false;
  }
  return true;
}

bool ReadPlan::Resolve(const std::vector<std::string>& namespaceArray, const std::string& plcNamespaceUri,
                       std::string& why) {
  // Stays 0 when the section sets no Namespace, so ids that name none then lie in namespace 0.
  std::uint16_t plcNamespace = 0;
  if (!plcNamespaceUri.empty() && !FindNamespace(namespaceArray, plcNamespaceUri, plcNamespace)) {
    why = "the PLC's Namespace=" + plcNamespaceUri + " is not in the server's NamespaceArray (" +
          ListNamespaces(namespaceArray) + ")";
    return false;
  }
  for (std::size_t a = 0; a < areas_.size(); ++a) {
    const std::vector<NodeLine>& nodes = areas_[a].Nodes;
    for (std::size_t n = 0; n < nodes.size(); ++n) {
      // A copy, so the line keeps its id as written and a later Plan can resolve it against a
      // different NamespaceArray.
      NodeId id = nodes[n].Id.Id;
      if (nodes[n].Id.Source == NamespaceSource::PlcDefault) {
        id.Namespace = plcNamespace;
      } else if (nodes[n].Id.Source == NamespaceSource::Uri &&
                 !FindNamespace(namespaceArray, nodes[n].Id.NamespaceUri, id.Namespace)) {
        why = "node " + std::to_string(n + 1) + " " + nodes[n].IdText + ": the namespace " + nodes[n].Id.NamespaceUri +
              " is not in the server's NamespaceArray (" + ListNamespaces(namespaceArray) + ")";
        return false;
      }
      // Both lists grow together, area by area and line by line. Cut relies on that order when it
      // counts a request's areas.
      resolved_.push_back(std::move(id));
      nodeAt_.push_back(NodeAt{static_cast<std::uint16_t>(a), static_cast<std::uint32_t>(n)});
    }
  }
  return true;
}

bool ReadPlan::Cut(std::uint32_t maxNodesPerRead, std::size_t maxRequestBodyBytes, std::string& why) {
  std::size_t nodeLimit = maxNodesPerRead;
  // A limit of 0 means none, so the lower of the two that are set wins: server 0 and cap 50 give
  // 50, server 20 and cap 50 give 20.
  if (nodesPerReadCap_ != 0 && (nodeLimit == 0 || nodeLimit > nodesPerReadCap_)) nodeLimit = nodesPerReadCap_;
  // The size of a request without nodes, measured with an empty header, plus room for the token
  // the real header will carry.
  const std::size_t bodyStart = EncodeReadRequest(RequestHeader(), nullptr, 0).size() + kAuthenticationTokenAllowance;
  std::size_t bodyBytes = 0;
  Request current;
  auto close = [&]() {
    // Areas follow each other in node order, so first and last are enough: a request from area 2
    // to area 4 covers 3.
    current.AreaCount = nodeAt_[current.FirstNode + current.NodeCount - 1].Area - current.FirstArea + 1;
    // Each request owns its own run of slots in refused_, one for each area it touches: requests
    // over 2 and 3 areas start at 0 and 2.
    current.FirstAnswer = refused_.size();
    refused_.resize(refused_.size() + current.AreaCount, kNoRefusal);
    // One answer buffer serves all requests and is grown to the widest, so TakeResponse can fill
    // it without resizing.
    if (answers_.size() < current.AreaCount) answers_.resize(current.AreaCount);
    mostNodesPlanned_ = std::max(mostNodesPlanned_, current.NodeCount);
    requests_.push_back(current);
  };
  for (std::size_t node = 0; node < resolved_.size(); ++node) {
    const std::size_t nodeBytes = EncodedNodeIdBytes(resolved_[node]) + kReadValueTailBytes;
    // Tests the node against an otherwise empty request: if it does not fit there, no way of
    // cutting can help.
    if (maxRequestBodyBytes != 0 && bodyStart + nodeBytes > maxRequestBodyBytes) {
      why = "node " + std::to_string(nodeAt_[node].Line + 1) + " " + LineOf(node).IdText +
            ": its id does not fit in a Read request of the " + std::to_string(maxRequestBodyBytes) +
            " bytes the server takes";
      return false;
    }
    // The NodeCount test keeps an empty request from being closed. With a limit of 3, 7 nodes are
    // cut into 3, 3 and 1.
    const bool full =
        current.NodeCount != 0 && ((nodeLimit != 0 && current.NodeCount == nodeLimit) ||
                                   (maxRequestBodyBytes != 0 && bodyBytes + nodeBytes > maxRequestBodyBytes));
    if (full) close();
    if (full || current.NodeCount == 0) {
      current = Request();
      current.FirstNode = node;
      current.FirstArea = nodeAt_[node].Area;
      bodyBytes = bodyStart;
    }
    ++current.NodeCount;
    bodyBytes += nodeBytes;
  }
  // A request is closed in the loop only when the next node does not fit, so the last one is still
  // open here. With no nodes at all the plan succeeds with no requests.
  if (current.NodeCount != 0) close();
  responses_.resize(requests_.size());
  return true;
}

void ReadPlan::HalveNodesPerRead() noexcept {
  // Halves the largest request really planned, not the limit: with a limit of 1000 but 40 nodes
  // planned, the cap becomes 20 and the next plan does ask for less. With the plan forgotten, the
  // earlier cap is halved instead.
  const std::size_t asked = mostNodesPlanned_ != 0 ? mostNodesPlanned_ : nodesPerReadCap_;
  if (asked == 0) return;  // no plan yet, nothing asked for to halve
  // Never below 1, because a cap of 0 would mean no cap. The present plan is unchanged; the new
  // cap counts from the next Plan.
  nodesPerReadCap_ = static_cast<std::uint32_t>(std::max<std::size_t>(1, asked / 2));
}

std::size_t ReadPlan::RequestCount() const noexcept { return requests_.size(); }

std::vector<std::uint8_t> ReadPlan::EncodeRequest(std::size_t request, const RequestHeader& header) const {
  if (request >= requests_.size()) return EncodeReadRequest(header, nullptr, 0);
  const Request& read = requests_[request];
  return EncodeReadRequest(header, resolved_.data() + read.FirstNode, read.NodeCount);
}

// Makes no range check: node must be an index into the current plan.
const NodeLine& ReadPlan::LineOf(std::size_t node) const noexcept {
  const NodeAt& at = nodeAt_[node];
  return areas_[at.Area].Nodes[at.Line];
}

// The node's refusal code, 0 when its value was placed.
std::uint16_t ReadPlan::PlaceNode(std::size_t node, const DataValue& value, std::uint8_t* image) const {
  static const Variant kNoValue;
  const std::uint32_t status = value.StatusOrGood();
  // Returns before the image is touched, so a refused node's bytes keep what they held.
  if (IsBad(status)) return StatusCodeWord(status);
  const NodeLine& line = LineOf(node);
  // A value may be absent although its status is not bad; the empty Variant then goes through the
  // same check as any other value.
  const PlacementFault fault = PlaceValue(line.Type, value.Value ? *value.Value : kNoValue, image + line.ImageOffset);
  return fault == PlacementFault::None ? 0 : StatusCodeWord(kBadTypeMismatch);
}

// False means the reply as a whole was not usable and the image is untouched. True still allows
// refused nodes, which show as a code in their area's answer.
bool ReadPlan::TakeResponse(std::size_t request, std::uint32_t requestHandle, const std::uint8_t* body,
                            std::size_t size, std::uint8_t* image, ReplyResult& result, ResponseFault& fault,
                            std::uint32_t& serviceResult) {
  result = ReplyResult();
  serviceResult = kGood;
  if (request >= requests_.size()) {
    fault = ResponseFault::Handle;
    return false;
  }
  const Request& read = requests_[request];
  ReadResponse& response = responses_[request];
  // The response object is reused from one reply to the next; without this reset, a decode that
  // failed early could report the last reply's ServiceResult.
  response.Header = ResponseHeader();
  fault = DecodeReadResponse(body, size, requestHandle, read.NodeCount, response);
  serviceResult = response.Header.ServiceResult;
  if (fault != ResponseFault::None) return false;
  for (std::size_t k = 0; k < read.AreaCount; ++k) {
    answers_[k] = AreaAnswer{static_cast<std::uint16_t>(read.FirstArea + k), 0};
    refused_[read.FirstAnswer + k] = kNoRefusal;
  }
  for (std::size_t i = 0; i < read.NodeCount; ++i) {
    const std::size_t node = read.FirstNode + i;
    // Results are matched to nodes by position alone, in the order EncodeRequest listed them.
    const std::uint16_t code = PlaceNode(node, response.Results[i], image);
    const std::size_t answer = nodeAt_[node].Area - read.FirstArea;
    // Only an area's first refusal is recorded, but the nodes after it are still placed, so an
    // area with a code can hold both new and old values.
    if (code == 0 || answers_[answer].Code != 0) continue;
    answers_[answer].Code = code;
    refused_[read.FirstAnswer + answer] = node;
  }
  result.Sound = true;
  result.Answers = read.AreaCount;
  // Points into the buffer all requests share, so the answers must be used before the next
  // TakeResponse or any change of plan.
  result.Answer = answers_.data();
  return true;
}

std::string ReadPlan::DescribePart(std::size_t request, std::size_t answer, std::size_t area) const {
  if (request >= requests_.size() || answer >= requests_[request].AreaCount) return DescribeArea(area);
  // Read from refused_, whose slots belong to one request, so the node can still be named after
  // other requests' replies have overwritten answers_.
  const std::size_t node = refused_[requests_[request].FirstAnswer + answer];
  if (node == kNoRefusal) return DescribeArea(area);
  const NodeLine& line = LineOf(node);
  return "node " + std::to_string(nodeAt_[node].Line + 1) + " " + line.IdText + " (" + DescribeNodeType(line.Type) +
         ", image " + ImageRange(line.ImageOffset, line.Type.Bytes()) + ")";
}

}  // namespace ostrel::bridge::opcua
