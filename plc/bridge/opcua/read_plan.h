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

  // At every connect: the nodes' namespaces resolved (ids naming none lie in
  // plcNamespaceUri, or in namespace 0 when it is empty), the requests cut.
  // false, with why in words, when a namespace URI is not on the server.
  bool Plan(const std::vector<std::string>& namespaceArray, const std::string& plcNamespaceUri,
            std::uint32_t maxNodesPerRead, std::size_t maxRequestBodyBytes, std::string& why);
  // A server that said BadTooManyOperations: the next plan asks for half as
  // many nodes a request.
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
};

}  // namespace ostrel::bridge::opcua
