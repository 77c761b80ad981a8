// The OPC UA decoder on any bytes a server could send. Input: the node
// count the Read request asked for (1 byte), the chunk count (1 byte, 0 for
// none) and message size (2 bytes, in 16-byte units, 0 for none) the
// client's Hello announced, then a stream of UA TCP messages as they come
// off the socket. Each message's header is checked; secure chunks go
// through the reassembler; every message it completes is decoded as a Read
// response, and its values placed as a few TYPEs would place them.
// Checked: a chunk's body lies inside its frame, a reassembled message
// never exceeds the announced size, a decoded Read response has exactly
// one result per node asked, and a value placed changes only the node's own
// bytes. The seeds were made by the codec's own encoder (chunked Read
// responses with DataValues of every mask bit and Variants of scalars and
// arrays, an abort, Acknowledge and Error).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "chunk_assembler.h"
#include "node_type.h"
#include "ua_services.h"
#include "ua_tcp.h"
#include "ua_variant.h"
#include "value_placement.h"

namespace ua = ostrel::bridge::opcua;

namespace {

constexpr std::size_t kSettingsBytes = 4;
constexpr std::uint32_t kReceiveBuffer = 65536;
constexpr std::uint32_t kSizeUnit = 16;
constexpr std::uint32_t kRequestHandle = 1;
constexpr std::size_t kGuard = 8;
constexpr std::uint8_t kGuardByte = 0xA5;

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz_opcua_decoder: %s\n", what);
    std::abort();
  }
}

void PlaceAsEveryKind(const ua::Variant& value) {
  for (const char* text : {"Int*10", "LReal", "Real[4]", "Bytes[16]", "Bool", "DWord[2]"}) {
    ua::NodeType type;
    std::string why;
    Check(ua::ParseNodeType(text, type, why), "a TYPE of the list does not parse");
    std::vector<std::uint8_t> place(type.Bytes() + 2 * kGuard, kGuardByte);
    ua::PlaceValue(type, value, place.data() + kGuard);
    for (std::size_t i = 0; i < kGuard; ++i)
      Check(place[i] == kGuardByte && place[place.size() - 1 - i] == kGuardByte, "placed outside the node");
  }
}

void DecodeMessage(const std::vector<std::uint8_t>& message, std::size_t count) {
  ua::ReadResponse response;
  const ua::ResponseFault fault =
      ua::DecodeReadResponse(message.data(), message.size(), kRequestHandle, count, response);
  if (fault != ua::ResponseFault::None) return;
  Check(response.Results.size() == count, "a Read response with another count than asked");
  for (const ua::DataValue& value : response.Results)
    if (value.Value) PlaceAsEveryKind(*value.Value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kSettingsBytes) return 0;
  const std::size_t count = data[0];
  ua::AssemblyLimits limits;
  limits.MaxChunkCount = data[1];
  limits.MaxMessageSize = (static_cast<std::uint32_t>(data[2]) | static_cast<std::uint32_t>(data[3]) << 8) * kSizeUnit;
  ua::ChunkAssembler assembler(limits);
  std::size_t at = kSettingsBytes;
  while (at < size) {
    // Each frame in a buffer of its own size, so ASan sees a read past it.
    ua::MessageHeader header;
    if (ua::ReadMessageHeader(data + at, size - at, kReceiveBuffer, header) != ua::HeaderFault::None) break;
    if (header.Size > size - at) break;
    const std::vector<std::uint8_t> frame(data + at, data + at + header.Size);
    at += header.Size;
    ua::SecureChunk chunk;
    const ua::ChunkFault fault = ua::ReadSecureChunk(frame.data(), frame.size(), chunk);
    if (fault == ua::ChunkFault::NotSecure) {
      ua::TcpError error;
      ua::DecodeError(frame.data(), frame.size(), error);
      continue;
    }
    if (fault != ua::ChunkFault::None) break;
    Check(chunk.Body >= frame.data() && chunk.Body + chunk.BodySize == frame.data() + frame.size(),
          "a chunk's body outside its frame");
    const ua::AssemblyOutcome outcome = assembler.Add(chunk);
    if (outcome == ua::AssemblyOutcome::Refused) break;
    if (outcome != ua::AssemblyOutcome::Complete) continue;
    Check(limits.MaxMessageSize == 0 || assembler.Message().size() <= limits.MaxMessageSize,
          "a message larger than announced");
    DecodeMessage(assembler.Message(), count);
  }
  // The same bytes straight as a body: the decoder alone, without the chunk headers.
  const std::vector<std::uint8_t> body(data + kSettingsBytes, data + size);
  DecodeMessage(body, count);
  return 0;
}
