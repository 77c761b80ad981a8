// The OPC UA read plan's taking of a Read response, the bridge's own path
// from a server's reply to the image. The plan: two areas of Node lines of
// every TYPE, as node-opcua's test server (tests/opcuapeer/opcua_server.js)
// holds the variables of "DB1" (17 scalars) and of "DB2" and "DB3" (6
// arrays, 4 scalars, one node no one may read, one missing). Input: the
// server's MaxNodesPerRead (1 byte, 0 for none), which request of the plan
// the reply answers (1 byte, modulo the plan's requests), then the Read
// response's body. The response is taken twice, the second time decoded
// over the first, as reply after reply is.
// Checked: a response refused changes no byte of the image; one taken
// changes no byte outside its areas' nodes, none of a node the response
// says is Bad, and answers only areas the request reads; taken again, it
// gives the same verdict and the same image. The seeds: the replies of
// node-opcua's server to node-opcua's client reading these nodes
// (tests/fuzz/opcua_seeds.py, node_opcua_*).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "opcua/read_plan.h"
#include "status_codes.h"
#include "ua_binary.h"
#include "ua_node_id.h"
#include "ua_services.h"

namespace bridge = ostrel::bridge;
namespace ua = ostrel::bridge::opcua;

namespace {

constexpr std::size_t kSettingsBytes = 2;
constexpr std::size_t kImageBytes = 1024;
constexpr std::uint8_t kUntouched = 0xEE;
constexpr const char* kPlcNamespace = "http://www.siemens.com/simatic-s7-opcua";

// The areas' Node lines, each node's TYPE as a user would pick it for the
// variable, some converting (a Float as Int*10, a Double into DInt).
const char* const kArea1[] = {
    "Bool \"DB1\".\"Bool\"",     "Byte \"DB1\".\"Byte\"",         "SInt \"DB1\".\"SByte\"",
    "Int \"DB1\".\"Int16\"",     "Word \"DB1\".\"UInt16\"",       "DInt \"DB1\".\"Int32\"",
    "DWord \"DB1\".\"UInt32\"",  "Real \"DB1\".\"Float\"",        "Int*10 \"DB1\".\"Speed\"",
    "LInt \"DB1\".\"Int64\"",    "LInt \"DB1\".\"UInt64\"",       "LReal \"DB1\".\"Double\"",
    "DInt \"DB1\".\"Big\"",      "Int \"DB1\".\"Negative\"",      "Int \"DB1\".\"Half\"",
    "Bytes[16] \"DB1\".\"Name\"", "Bytes[8] \"DB1\".\"Blob\""};
const char* const kArea2[] = {
    "Int[5] \"DB2\".\"Int16s\"",  "Real[3] \"DB2\".\"Floats\"",  "Bool[4] \"DB2\".\"Bools\"",
    "Byte[6] \"DB2\".\"Bytes\"",  "LReal[2] \"DB2\".\"Doubles\"", "DWord[2] \"DB2\".\"UInt32s\"",
    "DWord \"DB3\".\"Counter\"",  "Int \"DB3\".\"Sawtooth\"",    "DInt \"DB3\".\"Secret\"",
    "Int \"DB9\".\"Missing\""};
constexpr std::size_t kArea1Offset = 16;
constexpr std::size_t kArea2Offset = 400;

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz_opcua_read_plan: %s\n", what);
    std::abort();
  }
}

class Section final : public bridge::SectionKeys {
 public:
  explicit Section(std::map<std::string, std::string> keys) : keys_(std::move(keys)) {}
  std::string Take(const char* key) override {
    const auto found = keys_.find(key);
    return found == keys_.end() ? std::string() : found->second;
  }
  void Reject(const char*, const std::string&, const std::string&) override {}

 private:
  std::map<std::string, std::string> keys_;
};

template <std::size_t N>
void AddArea(ua::ReadPlan& plan, const char* const (&lines)[N], std::size_t offset) {
  std::map<std::string, std::string> keys{{"ImageOffset", std::to_string(offset)}};
  for (std::size_t n = 0; n < N; ++n) keys["Node" + std::to_string(n + 1)] = lines[n];
  Section section(keys);
  bridge::AreaPlacement placement;
  std::string why;
  Check(plan.AddArea(section, placement, why), "an area of the plan is refused");
}

// A node of the plan in the flat order the requests are cut from.
struct PlannedNode {
  std::size_t Area = 0;
  std::size_t Offset = 0;
  std::size_t Bytes = 0;
};

std::vector<PlannedNode> FlatNodes(const ua::ReadPlan& plan) {
  std::vector<PlannedNode> nodes;
  for (std::size_t area = 0; area < plan.AreaCount(); ++area)
    for (const ua::NodeLine& line : plan.NodesOf(area)) nodes.push_back({area, line.ImageOffset, line.Type.Bytes()});
  return nodes;
}

// How many nodes a Read request's body asks for.
std::size_t NodesAsked(const std::vector<std::uint8_t>& body) {
  ua::UaReader reader(body.data(), body.size());
  ua::ReadNodeId(reader);  // the request's encoding
  ua::ReadNodeId(reader);  // authentication token
  reader.ReadDateTime();
  reader.ReadUInt32();  // handle
  reader.ReadUInt32();  // return diagnostics
  reader.ReadBytes();   // audit entry
  reader.ReadUInt32();  // timeout hint
  ua::ReadExtensionObject(reader);
  reader.ReadDouble();  // max age
  reader.ReadInt32();   // timestamps to return
  const std::int32_t count = reader.ReadArrayLength(1);
  Check(reader.Ok() && count >= 0, "the plan's own Read request does not decode");
  return static_cast<std::size_t>(count);
}

// The first node of each request in the flat order.
std::vector<std::size_t> FirstNodes(const ua::ReadPlan& plan) {
  std::vector<std::size_t> first;
  std::size_t next = 0;
  for (std::size_t r = 0; r < plan.RequestCount(); ++r) {
    first.push_back(next);
    next += NodesAsked(plan.EncodeRequest(r, ua::RequestHeader()));
  }
  return first;
}

std::uint32_t HandleOf(const std::uint8_t* body, std::size_t size) {
  ua::UaReader reader(body, size);
  ua::ReadNodeId(reader);
  reader.ReadDateTime();
  return reader.ReadUInt32();
}

void CheckTaken(const ua::ReadPlan& plan, std::size_t request, const std::vector<PlannedNode>& nodes,
                std::size_t firstNode, const ua::ReadResponse& response, const bridge::ReplyResult& result,
                const std::vector<std::uint8_t>& image) {
  Check(result.Sound && result.Answer != nullptr, "a response taken without its answers");
  std::vector<bool> ours(image.size(), false);
  for (std::size_t i = 0; i < response.Results.size(); ++i) {
    const PlannedNode& node = nodes[firstNode + i];
    for (std::size_t b = 0; b < node.Bytes; ++b) ours[node.Offset + b] = true;
    if (!ua::IsBad(response.Results[i].StatusOrGood())) continue;
    for (std::size_t b = 0; b < node.Bytes; ++b)
      Check(image[node.Offset + b] == kUntouched, "a node the response says is Bad was written");
  }
  for (std::size_t b = 0; b < image.size(); ++b)
    Check(ours[b] || image[b] == kUntouched, "a byte outside the request's nodes was written");
  const std::size_t firstArea = nodes[firstNode].Area;
  const std::size_t lastArea = nodes[firstNode + response.Results.size() - 1].Area;
  Check(result.Answers == lastArea - firstArea + 1, "answers for other areas than the request reads");
  for (std::size_t k = 0; k < result.Answers; ++k) {
    Check(result.Answer[k].Area == firstArea + k, "an answer for an area the request does not read");
    plan.DescribePart(request, k, result.Answer[k].Area);
  }
}

// The areas once: each input's Plan forgets all a connection's plan and
// replies held, so no input leaves anything behind for the next.
ua::ReadPlan& PlanWithAreas() {
  static ua::ReadPlan plan = [] {
    ua::ReadPlan made;
    AddArea(made, kArea1, kArea1Offset);
    AddArea(made, kArea2, kArea2Offset);
    return made;
  }();
  return plan;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kSettingsBytes) return 0;
  ua::ReadPlan& plan = PlanWithAreas();
  std::string why;
  const std::vector<std::string> namespaces{"http://opcfoundation.org/UA/", "urn:ostrel:opcuapeer", kPlcNamespace};
  Check(plan.Plan(namespaces, kPlcNamespace, data[0], 0, why), "the plan is refused");
  static const std::vector<PlannedNode> nodes = FlatNodes(plan);
  // Each limit's cut, once: it depends on nothing but the limit.
  static std::vector<std::size_t> cuts[UINT8_MAX + 1];
  std::vector<std::size_t>& firstNodes = cuts[data[0]];
  if (firstNodes.empty()) firstNodes = FirstNodes(plan);
  const std::size_t request = data[1] % plan.RequestCount();

  // Each body in a buffer of its own size, so ASan sees a read past it.
  const std::vector<std::uint8_t> body(data + kSettingsBytes, data + size);
  const std::uint32_t handle = HandleOf(body.data(), body.size());
  std::vector<std::uint8_t> image(kImageBytes, kUntouched);
  bridge::ReplyResult result;
  ua::ResponseFault fault = ua::ResponseFault::None;
  std::uint32_t serviceResult = 0;
  const bool taken = plan.TakeResponse(request, handle, body.data(), body.size(), image.data(), result, fault,
                                       serviceResult);
  if (!taken) {
    for (const std::uint8_t byte : image) Check(byte == kUntouched, "a response refused wrote into the image");
  } else {
    ua::ReadResponse fresh;
    const std::size_t count = (request + 1 < firstNodes.size() ? firstNodes[request + 1] : nodes.size()) -
                              firstNodes[request];
    Check(ua::DecodeReadResponse(body.data(), body.size(), handle, count, fresh) == ua::ResponseFault::None,
          "a response taken that does not decode");
    CheckTaken(plan, request, nodes, firstNodes[request], fresh, result, image);
  }
  std::vector<std::uint8_t> again = image;
  bridge::ReplyResult secondResult;
  ua::ResponseFault secondFault = ua::ResponseFault::None;
  const bool takenAgain = plan.TakeResponse(request, handle, body.data(), body.size(), again.data(), secondResult,
                                            secondFault, serviceResult);
  Check(takenAgain == taken && secondFault == fault, "the same response taken again gets another verdict");
  Check(again == image, "the same response taken again gives another image");
  return 0;
}
