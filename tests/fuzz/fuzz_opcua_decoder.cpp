// The OPC UA decoder on any bytes a server could send. Input: the node
// count the Read responses answer (1 byte; 0: the count each response
// states, as the seeds cut from real exchanges have it), the chunk count
// (1 byte, 0 for none) and message size (2 bytes, in 16-byte units, 0 for
// none) the client's Hello announced, then a stream of UA TCP messages as
// they come off a server's socket. Each message's header is checked; an
// Acknowledge is checked against the client's Hello, an Error decoded;
// secure chunks go through the reassembler, and every message it
// completes is decoded as each of the handshake's responses
// (OpenSecureChannel, GetEndpoints, CreateSession, ActivateSession) and
// as a Read response, whose values are placed as a set of TYPEs would
// place them. A chunk the reassembler refuses ends its message, not the
// stream, so that chunks after it are reached as a new connection's.
// Checked: a chunk's body lies inside its frame; a reassembled message is
// exactly its request's chunks' bodies in order, never more chunks or
// bytes than announced; an Acknowledge accepted grants buffers the Hello
// allows; a Read response has exactly one result per node asked, and
// decoded over the results of the one before (as the read plan keeps them)
// it comes out as a fresh decoding does; a value placed changes only the
// node's own bytes, and none of them when it does not convert. The seeds: four made by the codec's own encoder (Read
// responses in one and five chunks with DataValues of every mask bit, an
// abort before the whole message, a service fault), and the replies of
// node-opcua's server to node-opcua's client, recorded and cut by
// tests/fuzz/opcua_seeds.py (node_opcua_*: each handshake response, Reads
// of every type, of Bad nodes, of 1000 nodes in 8 KiB chunks, an Error; and
// two cut from their chunks: another request's chunk inside a message, an
// abort chunk after an intermediate one).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "chunk_assembler.h"
#include "node_type.h"
#include "ua_binary.h"
#include "ua_node_id.h"
#include "ua_services.h"
#include "ua_tcp.h"
#include "ua_variant.h"
#include "value_placement.h"

namespace ua = ostrel::bridge::opcua;

namespace {

constexpr std::size_t kSettingsBytes = 4;
constexpr std::uint32_t kReceiveBuffer = 65536;
constexpr std::uint32_t kSizeUnit = 16;
constexpr std::size_t kGuard = 8;
constexpr std::uint8_t kGuardByte = 0xA5;
constexpr std::uint8_t kOldByte = 0x5A;
// Results of one response placed as every type: enough for every kind of
// value a response holds, few enough that a Read of 1000 nodes does not
// slow the fuzzer down to a fifth (each result is decoded all the same).
constexpr std::size_t kPlacedResults = 32;

// Every image type, scaled, arrays and byte runs: how a node's value lands.
const char* const kPlacedTypes[] = {"Bool",     "Byte",   "SInt",    "Int",      "Int*10", "Word",
                                    "DInt",     "DWord",  "Real",    "LInt",     "LReal",  "LReal*0.5",
                                    "Real[4]",  "Int[1]", "Byte[8]", "DWord[2]", "Bytes[1]", "Bytes[16]"};

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz_opcua_decoder: %s\n", what);
    std::abort();
  }
}

const std::vector<ua::NodeType>& PlacedTypes() {
  static const std::vector<ua::NodeType> types = [] {
    std::vector<ua::NodeType> parsed;
    for (const char* text : kPlacedTypes) {
      ua::NodeType type;
      std::string why;
      Check(ua::ParseNodeType(text, type, why), "a TYPE of the list does not parse");
      parsed.push_back(type);
    }
    return parsed;
  }();
  return types;
}

void PlaceAsEveryType(const ua::Variant& value) {
  Check(value.IsArray || value.Elements.size() <= 1, "a scalar Variant of more than one element");
  Check(value.Type != ua::BuiltinType::Null || value.Elements.empty(), "a null Variant with elements");
  for (const ua::NodeType& type : PlacedTypes()) {
    std::vector<std::uint8_t> place(type.Bytes() + 2 * kGuard, kGuardByte);
    std::memset(place.data() + kGuard, kOldByte, type.Bytes());
    const ua::PlacementFault fault = ua::PlaceValue(type, value, place.data() + kGuard);
    for (std::size_t i = 0; i < kGuard; ++i)
      Check(place[i] == kGuardByte && place[place.size() - 1 - i] == kGuardByte, "placed outside the node");
    if (fault == ua::PlacementFault::None) continue;
    for (std::size_t i = 0; i < type.Bytes(); ++i)
      Check(place[kGuard + i] == kOldByte, "a value that did not convert changed the node's bytes");
  }
}

// What a response's start says: its request handle (a client has matched
// the response to its request by it before decoding) and, for a Read
// response, the count of its results. Read with the codec's own readers,
// as the standard lays a response out.
struct ResponseStart {
  std::uint32_t RequestHandle = 0;
  std::size_t Results = 0;
};

ResponseStart PeekResponseStart(const std::vector<std::uint8_t>& message) {
  ResponseStart start;
  ua::UaReader reader(message.data(), message.size());
  ua::ReadNodeId(reader);
  reader.ReadDateTime();
  start.RequestHandle = reader.ReadUInt32();
  reader.ReadUInt32();
  ua::SkipDiagnosticInfo(reader);
  const std::int32_t strings = reader.ReadArrayLength(4);
  for (std::int32_t i = 0; i < strings && reader.Ok(); ++i) reader.ReadBytes();
  ua::ReadExtensionObject(reader);
  const std::int32_t results = reader.ReadArrayLength(1);
  if (reader.Ok() && results > 0) start.Results = static_cast<std::size_t>(results);
  return start;
}

// kept: the response of the messages before, decoded over as the read plan
// does reply after reply; it must come out as a fresh decoding does.
void DecodeRead(const std::vector<std::uint8_t>& message, std::uint32_t handle, std::size_t count,
                ua::ReadResponse& kept) {
  ua::ReadResponse response;
  const ua::ResponseFault fault = ua::DecodeReadResponse(message.data(), message.size(), handle, count, response);
  const ua::ResponseFault keptFault = ua::DecodeReadResponse(message.data(), message.size(), handle, count, kept);
  Check(keptFault == fault, "a Read response decoded over an earlier one faults otherwise than a fresh one");
  if (fault != ua::ResponseFault::None) return;
  Check(response.Results.size() == count, "a Read response with another count than asked");
  Check(kept.Results == response.Results, "a Read response decoded over an earlier one differs from a fresh one");
  for (std::size_t i = 0; i < response.Results.size() && i < kPlacedResults; ++i)
    if (response.Results[i].Value) PlaceAsEveryType(*response.Results[i].Value);
}

// A completed message as each response the client may wait for.
void DecodeMessage(const std::vector<std::uint8_t>& message, std::size_t readCount, ua::ReadResponse& kept) {
  const ResponseStart start = PeekResponseStart(message);
  const std::uint32_t handle = start.RequestHandle;
  ua::OpenSecureChannelResponse opened;
  ua::DecodeOpenSecureChannelResponse(message.data(), message.size(), handle, opened);
  ua::GetEndpointsResponse endpoints;
  ua::DecodeGetEndpointsResponse(message.data(), message.size(), handle, endpoints);
  ua::CreateSessionResponse session;
  ua::DecodeCreateSessionResponse(message.data(), message.size(), handle, session);
  ua::ActivateSessionResponse activated;
  ua::DecodeActivateSessionResponse(message.data(), message.size(), handle, activated);
  DecodeRead(message, handle, readCount == 0 ? start.Results : readCount, kept);
}

// The chunks given to the assembler since its last message ended, to
// check what it completes against.
struct ChunkSeen {
  std::uint32_t RequestId = 0;
  ua::MessageType Type = ua::MessageType::Message;
  std::vector<std::uint8_t> Body;
};

void CheckComplete(const ua::ChunkAssembler& assembler, const ua::AssemblyLimits& limits,
                   std::vector<ChunkSeen>& pending) {
  std::vector<std::uint8_t> expected;
  std::uint32_t chunks = 0;
  std::vector<ChunkSeen> others;
  for (ChunkSeen& seen : pending) {
    if (seen.RequestId != assembler.RequestId()) {
      others.push_back(std::move(seen));
      continue;
    }
    Check(seen.Type == assembler.Type(), "a message assembled from chunks of another type");
    expected.insert(expected.end(), seen.Body.begin(), seen.Body.end());
    ++chunks;
  }
  pending.swap(others);
  Check(assembler.Message() == expected, "a message other than its chunks' bodies in order");
  Check(limits.MaxChunkCount == 0 || chunks <= limits.MaxChunkCount, "a message of more chunks than announced");
  const std::size_t bound = limits.MaxMessageSize ? limits.MaxMessageSize : ua::kOwnMaxMessageBytes;
  Check(assembler.Message().size() <= bound, "a message larger than announced");
}

// The limits the client's Hello offered, against which an Acknowledge is checked.
ua::TransportLimits HelloOffer(const ua::AssemblyLimits& limits) {
  ua::TransportLimits offer;
  offer.ReceiveBufferSize = kReceiveBuffer;
  offer.SendBufferSize = kReceiveBuffer;
  offer.MaxMessageSize = limits.MaxMessageSize;
  offer.MaxChunkCount = limits.MaxChunkCount;
  return offer;
}

void DecodeTransportMessage(const ua::MessageHeader& header, const std::vector<std::uint8_t>& frame,
                            const ua::TransportLimits& offer) {
  if (header.Type == ua::MessageType::Acknowledge) {
    ua::TransportLimits grant;
    if (ua::DecodeAcknowledge(frame.data(), frame.size(), offer, grant) != ua::AcknowledgeFault::None) return;
    Check(grant.ReceiveBufferSize >= ua::kMinBufferBytes && grant.SendBufferSize >= ua::kMinBufferBytes,
          "an Acknowledge accepted with a buffer below the minimum");
    Check(grant.SendBufferSize <= offer.ReceiveBufferSize && grant.ReceiveBufferSize <= offer.SendBufferSize,
          "an Acknowledge accepted with a buffer larger than offered");
  } else if (header.Type == ua::MessageType::Error) {
    ua::TcpError error;
    if (ua::DecodeError(frame.data(), frame.size(), error))
      Check(error.Reason.size() <= ua::kMaxReasonBytes, "an Error's reason longer than kept");
    ua::DescribeTcpError(error);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kSettingsBytes) return 0;
  const std::size_t readCount = data[0];
  ua::AssemblyLimits limits;
  limits.MaxChunkCount = data[1];
  limits.MaxMessageSize = (static_cast<std::uint32_t>(data[2]) | static_cast<std::uint32_t>(data[3]) << 8) * kSizeUnit;
  const ua::TransportLimits offer = HelloOffer(limits);
  ua::ChunkAssembler assembler(limits);
  std::vector<ChunkSeen> pending;
  ua::ReadResponse kept;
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
      DecodeTransportMessage(header, frame, offer);
      continue;
    }
    if (fault != ua::ChunkFault::None) continue;
    Check(chunk.Body >= frame.data() && chunk.Body + chunk.BodySize == frame.data() + frame.size(),
          "a chunk's body outside its frame");
    if (chunk.Chunk != ua::ChunkType::Abort)
      pending.push_back({chunk.RequestId, chunk.Type, std::vector<std::uint8_t>(chunk.Body, chunk.Body + chunk.BodySize)});
    const ua::AssemblyOutcome outcome = assembler.Add(chunk);
    if (outcome == ua::AssemblyOutcome::Partial) continue;
    if (outcome != ua::AssemblyOutcome::Complete) {
      // The message ends unfinished: the stream would be dropped here, or
      // the server gave the request up. Go on as on a fresh stream.
      if (outcome == ua::AssemblyOutcome::Aborted)
        Check(assembler.AbortError().Reason.size() <= ua::kMaxReasonBytes, "an abort's reason longer than kept");
      pending.clear();
      assembler.Reset();
      continue;
    }
    CheckComplete(assembler, limits, pending);
    DecodeMessage(assembler.Message(), readCount, kept);
  }
  // The same bytes straight as a body: the decoders alone, without the chunk headers.
  const std::vector<std::uint8_t> body(data + kSettingsBytes, data + size);
  DecodeMessage(body, readCount, kept);
  return 0;
}
