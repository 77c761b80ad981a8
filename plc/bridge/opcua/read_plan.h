#pragma once
// An OPC UA PLC's areas and the Read requests that fetch them. Each area is
// a list of Node lines laid out from its ImageOffset; at every connect the
// nodes' ids are resolved against the server's NamespaceArray and the nodes
// of all areas are cut into Read requests of at most the server's
// MaxNodesPerRead nodes and of at most the bytes the server takes in one
// request. A Read response is checked against its request (handle, result
// count, each value's type) before a byte lands in the image; a node whose
// StatusCode is Bad, or whose value does not convert to its TYPE, keeps its
// bytes and is its area's refusal, coded as the StatusCode's high 16 bits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../plc_protocol.h"
#include "node_type.h"
#include "ua_services.h"

namespace ostrel::bridge::opcua {

class ReadPlan {
 public:
  // Settings: an [AreaN] section's Node1, Node2, ... lines (see
  // PlcProtocol::AddArea); DropLastArea takes back the last one added.
  bool AddArea(SectionKeys& keys, AreaPlacement& placement, std::string& why);
  void DropLastArea();
  std::size_t AreaCount() const noexcept;
  std::string DescribeArea(std::size_t area) const;
  // The nodes of an area with their offsets, for blockhost check --ini.
  const std::vector<NodeLine>& NodesOf(std::size_t area) const;
  // Each node of an area in a line with its image bytes, so a user can write
  // the address lines from it: "Node3 Int ns=3;s=\"DB1\".\"Speed\": image 12..13".
  std::vector<std::string> DescribeNodes(std::size_t area) const;

  // At every connect: the nodes' namespaces resolved (ids naming none lie in
  // plcNamespaceUri, or in namespace 0 when it is empty), the requests cut.
  // false, with why in words, when a namespace URI is not on the server.
  bool Plan(const std::vector<std::string>& namespaceArray, const std::string& plcNamespaceUri,
            std::uint32_t maxNodesPerRead, std::size_t maxRequestBodyBytes, std::string& why);
  // A server that said BadTooManyOperations: the next plan asks for half as
  // many nodes a request as the current plan's longest (at least one), and
  // so do all plans after it. Said again before the next plan (by every
  // request in flight), it halves only once.
  void HalveNodesPerRead() noexcept;
  std::size_t RequestCount() const noexcept;

  // The Read request's body (its encoding's NodeId first, as the secure
  // channel carries it).
  std::vector<std::uint8_t> EncodeRequest(std::size_t request, const RequestHeader& header) const;
  // The Read response's body for request, whose header's handle was
  // requestHandle: false when it does not answer the request (the stream is
  // then dropped, with fault saying why); otherwise the values placed into
  // image and result's answers filled, one per area the request reads.
  bool TakeResponse(std::size_t request, std::uint32_t requestHandle, const std::uint8_t* body, std::size_t size,
                    std::uint8_t* image, ReplyResult& result, ResponseFault& fault, std::uint32_t& serviceResult);
  // The first refused node of an answer, as the log names it:
  // "node 3 ns=3;s=\"DB1\".\"Speed\" (Int, image 12..13)".
  std::string DescribePart(std::size_t request, std::size_t answer, std::size_t area) const;

 private:
  struct Area {
    std::vector<NodeLine> Nodes;
    AreaPlacement Placement;
  };
  // One Read request: a run of the flat node list (all areas' nodes in
  // order), and the areas that run touches, first..first+AreaCount-1.
  struct Request {
    std::size_t FirstNode = 0;
    std::size_t NodeCount = 0;
    std::size_t FirstArea = 0;
    std::size_t AreaCount = 0;
    // Where this request's answers' first refused nodes are kept (refused_).
    std::size_t FirstAnswer = 0;
  };
  // A node of the flat list: where its line is.
  struct NodeAt {
    std::uint16_t Area = 0;
    std::uint32_t Line = 0;  // index into the area's Nodes
  };
  static constexpr std::size_t kNoRefusal = static_cast<std::size_t>(-1);

  void ForgetPlan() noexcept;
  bool Resolve(const std::vector<std::string>& namespaceArray, const std::string& plcNamespaceUri, std::string& why);
  bool Cut(std::uint32_t maxNodesPerRead, std::size_t maxRequestBodyBytes, std::string& why);
  const NodeLine& LineOf(std::size_t node) const noexcept;
  std::uint16_t PlaceNode(std::size_t node, const DataValue& value, std::uint8_t* image) const;

  std::vector<Area> areas_;
  // The plan of the current connection.
  std::vector<NodeId> resolved_;  // every node's id, namespace resolved, in flat order
  std::vector<NodeAt> nodeAt_;
  std::vector<Request> requests_;
  // Per request and area it reads: the flat index of the first refused node
  // of the last reply, or kNoRefusal.
  std::vector<std::size_t> refused_;
  std::vector<AreaAnswer> answers_;  // sized for the request that reads the most areas
  // One per request, kept, so each reply decodes into the room of the last.
  std::vector<ReadResponse> responses_;
  // Nodes per request after a BadTooManyOperations (0: as the server said).
  std::uint32_t nodesPerReadCap_ = 0;
  std::size_t mostNodesPlanned_ = 0;
};

}  // namespace ostrel::bridge::opcua
