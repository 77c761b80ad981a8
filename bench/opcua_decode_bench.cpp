// The OPC UA decoder's cost per node, without the network: one Read
// response of N nodes decoded (DecodeReadResponse) and each node's value
// placed by its TYPE (PlaceValue), as a reply of one cycle is taken. The
// nodes are of mixed types, as a PLC's variables are: Int16 into Int,
// Float into Real, Double into LReal, Boolean into Bool, and an Int16[4]
// array into Int[4].
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "node_type.h"
#include "ua_binary.h"
#include "ua_services.h"
#include "ua_variant.h"
#include "value_placement.h"

namespace ua = ostrel::bridge::opcua;

namespace {

constexpr std::uint32_t kHandle = 42;
constexpr std::size_t kArrayLength = 4;
constexpr std::size_t kKinds = 5;

// The k-th node's value as a server sends it, and the TYPE it lands as.
ua::Variant ValueOf(std::size_t node) {
  ua::Variant value;
  value.Elements.resize(1);
  ua::VariantElement& element = value.Elements[0];
  switch (node % kKinds) {
    case 0:
      value.Type = ua::BuiltinType::Int16;
      element.Integer = static_cast<std::uint64_t>(-static_cast<std::int64_t>(node));
      break;
    case 1:
      value.Type = ua::BuiltinType::Float;
      element.Real = 0.5 * static_cast<double>(node);
      break;
    case 2:
      value.Type = ua::BuiltinType::Double;
      element.Real = 1.25 * static_cast<double>(node);
      break;
    case 3:
      value.Type = ua::BuiltinType::Boolean;
      element.Integer = node & 1;
      break;
    default:
      value.Type = ua::BuiltinType::Int16;
      value.IsArray = true;
      value.Elements.resize(kArrayLength);
      for (std::size_t k = 0; k < kArrayLength; ++k) value.Elements[k].Integer = node + k;
      break;
  }
  return value;
}

const char* const kTypeOfKind[kKinds] = {"Int", "Real", "LReal", "Bool", "Int[4]"};

std::vector<std::uint8_t> ReadResponseOf(std::size_t nodes) {
  std::vector<std::uint8_t> body;
  ua::UaWriter writer(body);
  ua::WriteResponseStart(writer, ua::kReadResponseId, {0, kHandle, 0});
  writer.WriteInt32(static_cast<std::int32_t>(nodes));
  for (std::size_t node = 0; node < nodes; ++node) {
    ua::DataValue value;
    value.Value = ValueOf(node);
    ua::WriteDataValue(writer, value);
  }
  writer.WriteInt32(-1);  // no diagnostic infos
  return body;
}

void BM_DecodeAndPlaceRead(benchmark::State& state) {
  const std::size_t nodes = static_cast<std::size_t>(state.range(0));
  const std::vector<std::uint8_t> body = ReadResponseOf(nodes);
  std::vector<ua::NodeType> types(nodes);
  std::vector<std::size_t> offsets(nodes);
  std::size_t offset = 0;
  for (std::size_t node = 0; node < nodes; ++node) {
    std::string why;
    if (!ua::ParseNodeType(kTypeOfKind[node % kKinds], types[node], why)) {
      state.SkipWithError(why.c_str());
      return;
    }
    offsets[node] = offset;
    offset += types[node].Bytes();
  }
  std::vector<std::uint8_t> image(offset);
  // One response kept for every reply, as a client keeps it: the decoder
  // appends its results, so each reply begins with none (their room kept).
  ua::ReadResponse response;
  for (auto _ : state) {
    response.Results.clear();
    if (ua::DecodeReadResponse(body.data(), body.size(), kHandle, nodes, response) != ua::ResponseFault::None) {
      state.SkipWithError("the response did not decode");
      return;
    }
    for (std::size_t node = 0; node < nodes; ++node) {
      const ua::DataValue& result = response.Results[node];
      if (ua::PlaceValue(types[node], *result.Value, image.data() + offsets[node]) != ua::PlacementFault::None) {
        state.SkipWithError("a value did not place");
        return;
      }
    }
    benchmark::DoNotOptimize(image.data());
    benchmark::ClobberMemory();
  }
  // The time per node, the figure to read ("420n" is 420 ns).
  state.counters["per_node"] = benchmark::Counter(
      static_cast<double>(nodes), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["reply_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_DecodeAndPlaceRead)->Arg(1)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
