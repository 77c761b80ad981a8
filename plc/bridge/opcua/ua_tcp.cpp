#include "ua_tcp.h"

#include <algorithm>
#include <cstring>

#include "status_codes.h"
#include "ua_binary.h"

namespace ostrel::bridge::opcua {

namespace {

constexpr std::size_t kTypeLetters = 3;
constexpr std::size_t kChunkTypeAt = 3;
constexpr std::size_t kSizeAt = 4;
// Hello and Acknowledge: five UInt32s (Hello adds the URL).
constexpr std::size_t kLimitsBytes = 20;

struct TypeName {
  MessageType Type;
  char Letters[kTypeLetters + 1];
};

const TypeName kTypeNames[] = {
    {MessageType::Hello, "HEL"},        {MessageType::Acknowledge, "ACK"}, {MessageType::Error, "ERR"},
    {MessageType::ReverseHello, "RHE"}, {MessageType::Message, "MSG"},     {MessageType::Open, "OPN"},
    {MessageType::Close, "CLO"},
};

const char* LettersOf(MessageType type) noexcept {
  for (const TypeName& name : kTypeNames)
    if (name.Type == type) return name.Letters;
  return "MSG";
}

bool IsSecureType(MessageType type) noexcept {
  return type == MessageType::Message || type == MessageType::Open || type == MessageType::Close;
}

// The header with its size left 0, for PatchSize once the message is whole.
void WriteHeader(UaWriter& writer, MessageType type, ChunkType chunk) {
  const char* letters = LettersOf(type);
  for (std::size_t i = 0; i < kTypeLetters; ++i) writer.WriteByte(static_cast<std::uint8_t>(letters[i]));
  writer.WriteByte(static_cast<std::uint8_t>(chunk));
  writer.WriteUInt32(0);
}

void PatchSize(UaWriter& writer) { writer.PatchUInt32(kSizeAt, static_cast<std::uint32_t>(writer.Size())); }

void WriteLimits(UaWriter& writer, const TransportLimits& limits) {
  writer.WriteUInt32(limits.ProtocolVersion);
  writer.WriteUInt32(limits.ReceiveBufferSize);
  writer.WriteUInt32(limits.SendBufferSize);
  writer.WriteUInt32(limits.MaxMessageSize);
  writer.WriteUInt32(limits.MaxChunkCount);
}

TransportLimits ReadLimits(UaReader& reader) noexcept {
  TransportLimits limits;
  limits.ProtocolVersion = reader.ReadUInt32();
  limits.ReceiveBufferSize = reader.ReadUInt32();
  limits.SendBufferSize = reader.ReadUInt32();
  limits.MaxMessageSize = reader.ReadUInt32();
  limits.MaxChunkCount = reader.ReadUInt32();
  return limits;
}

// The frame's body after its header, when the header says this type and size.
bool BodyOf(const std::uint8_t* frame, std::size_t size, MessageType type, UaReader& body) noexcept {
  MessageHeader header;
  if (ReadMessageHeader(frame, size, static_cast<std::uint32_t>(std::min<std::size_t>(size, UINT32_MAX)), header) !=
          HeaderFault::None ||
      header.Type != type || header.Size != size)
    return false;
  body = UaReader(frame + kMessageHeaderBytes, size - kMessageHeaderBytes);
  return true;
}

// The chunk's bytes before the body: header, channel id, security header, sequence header.
std::size_t ChunkHeadBytes(const ChunkFields& fields) noexcept {
  const std::size_t security =
      fields.Type == MessageType::Open ? 4 + std::strlen(kSecurityPolicyNoneUri) + 4 + 4 : kTokenIdBytes;
  return kMessageHeaderBytes + kChannelIdBytes + security + kSequenceHeaderBytes;
}

}  // namespace

HeaderFault ReadMessageHeader(const std::uint8_t* data, std::size_t size, std::uint32_t maxSize,
                              MessageHeader& header) noexcept {
  if (size < kMessageHeaderBytes) return HeaderFault::Short;
  const TypeName* found = nullptr;
  for (const TypeName& name : kTypeNames)
    if (std::memcmp(data, name.Letters, kTypeLetters) == 0) found = &name;
  if (!found) return HeaderFault::Type;
  const std::uint8_t chunk = data[kChunkTypeAt];
  const bool secure = IsSecureType(found->Type);
  if (chunk != static_cast<std::uint8_t>(ChunkType::Final) &&
      (!secure || (chunk != static_cast<std::uint8_t>(ChunkType::Intermediate) &&
                   chunk != static_cast<std::uint8_t>(ChunkType::Abort))))
    return HeaderFault::ChunkType;
  UaReader reader(data + kSizeAt, 4);
  const std::uint32_t messageSize = reader.ReadUInt32();
  if (messageSize < kMessageHeaderBytes || messageSize > maxSize) return HeaderFault::Size;
  header.Type = found->Type;
  header.Chunk = static_cast<ChunkType>(chunk);
  header.Size = messageSize;
  return HeaderFault::None;
}

const char* DescribeHeaderFault(HeaderFault fault) noexcept {
  switch (fault) {
    case HeaderFault::None: return "a sound message header";
    case HeaderFault::Short: return "fewer than 8 bytes of message header";
    case HeaderFault::Type: return "a message type that is not OPC UA's";
    case HeaderFault::ChunkType: return "a chunk type that is not F, C or A";
    case HeaderFault::Size: return "a message size past the agreed buffer";
  }
  return "a bad message header";
}

std::vector<std::uint8_t> EncodeHello(const TransportLimits& offer, const std::string& endpointUrl) {
  std::vector<std::uint8_t> frame;
  UaWriter writer(frame);
  WriteHeader(writer, MessageType::Hello, ChunkType::Final);
  WriteLimits(writer, offer);
  writer.WriteString(endpointUrl.substr(0, kMaxEndpointUrlBytes));
  PatchSize(writer);
  return frame;
}

std::vector<std::uint8_t> EncodeAcknowledge(const TransportLimits& grant) {
  std::vector<std::uint8_t> frame;
  UaWriter writer(frame);
  WriteHeader(writer, MessageType::Acknowledge, ChunkType::Final);
  WriteLimits(writer, grant);
  PatchSize(writer);
  return frame;
}

AcknowledgeFault DecodeAcknowledge(const std::uint8_t* frame, std::size_t size, const TransportLimits& offer,
                                   TransportLimits& grant) {
  UaReader body(nullptr, 0);
  if (!BodyOf(frame, size, MessageType::Acknowledge, body) || body.Remaining() != kLimitsBytes)
    return AcknowledgeFault::Malformed;
  grant = ReadLimits(body);
  if (grant.ReceiveBufferSize < kMinBufferBytes || grant.SendBufferSize < kMinBufferBytes)
    return AcknowledgeFault::BufferTooSmall;
  // The server sends at most what the client said it can receive, and the reverse.
  if (grant.SendBufferSize > offer.ReceiveBufferSize || grant.ReceiveBufferSize > offer.SendBufferSize)
    return AcknowledgeFault::BufferTooLarge;
  return AcknowledgeFault::None;
}

std::vector<std::uint8_t> EncodeError(const TcpError& error) {
  std::vector<std::uint8_t> frame;
  UaWriter writer(frame);
  WriteHeader(writer, MessageType::Error, ChunkType::Final);
  writer.WriteUInt32(error.Code);
  writer.WriteString(error.Reason.substr(0, kMaxReasonBytes));
  PatchSize(writer);
  return frame;
}

bool DecodeErrorBody(const std::uint8_t* body, std::size_t size, TcpError& error) {
  UaReader reader(body, size);
  error.Code = reader.ReadUInt32();
  const UaBytes reason = reader.ReadBytes();
  if (!reader.Ok() || reader.Remaining() != 0) return false;
  error.Reason = reason.value_or(std::string()).substr(0, kMaxReasonBytes);
  return true;
}

bool DecodeError(const std::uint8_t* frame, std::size_t size, TcpError& error) {
  UaReader body(nullptr, 0);
  return BodyOf(frame, size, MessageType::Error, body) &&
         DecodeErrorBody(frame + kMessageHeaderBytes, size - kMessageHeaderBytes, error);
}

std::string DescribeTcpError(const TcpError& error) {
  std::string text = DescribeStatusCode(error.Code);
  if (!error.Reason.empty()) text += " (" + error.Reason + ")";
  return text;
}

ChunkFault ReadSecureChunk(const std::uint8_t* frame, std::size_t size, SecureChunk& chunk) {
  MessageHeader header;
  if (ReadMessageHeader(frame, size, static_cast<std::uint32_t>(std::min<std::size_t>(size, UINT32_MAX)), header) !=
          HeaderFault::None ||
      header.Size != size)
    return ChunkFault::Header;
  if (!IsSecureType(header.Type)) return ChunkFault::NotSecure;
  UaReader reader(frame + kMessageHeaderBytes, size - kMessageHeaderBytes);
  chunk.Type = header.Type;
  chunk.Chunk = header.Chunk;
  chunk.ChannelId = reader.ReadUInt32();
  if (header.Type == MessageType::Open) {
    const UaBytes policy = reader.ReadBytes();
    reader.SkipBytes();  // the sender's certificate: none under security None
    reader.SkipBytes();  // the receiver's certificate thumbprint
    if (!reader.Ok()) return ChunkFault::Malformed;
    chunk.SecurityPolicyUri = policy.value_or(std::string());
    if (chunk.SecurityPolicyUri != kSecurityPolicyNoneUri) return ChunkFault::SecurityPolicy;
  } else {
    chunk.TokenId = reader.ReadUInt32();
  }
  chunk.SequenceNumber = reader.ReadUInt32();
  chunk.RequestId = reader.ReadUInt32();
  if (!reader.Ok()) return ChunkFault::Malformed;
  chunk.Body = frame + (size - reader.Remaining());
  chunk.BodySize = reader.Remaining();
  return ChunkFault::None;
}

std::uint32_t NextSequenceNumber(std::uint32_t current) noexcept {
  return current > kSequenceWrapAbove ? kSequenceAfterWrap : current + 1;
}

bool FollowsSequence(std::uint32_t previous, std::uint32_t received) noexcept {
  if (previous > kSequenceWrapAbove) return received == previous + 1 || received < kSequenceWrapBelow;
  return received == previous + 1;
}

std::vector<std::vector<std::uint8_t>> EncodeChunks(const ChunkFields& fields, const std::vector<std::uint8_t>& body,
                                                    std::uint32_t sendBufferSize, std::uint32_t& sequenceNumber) {
  const std::size_t head = ChunkHeadBytes(fields);
  const std::size_t room = fields.Type == MessageType::Open || sendBufferSize <= head
                               ? std::max<std::size_t>(body.size(), 1)
                               : sendBufferSize - head;
  std::vector<std::vector<std::uint8_t>> chunks;
  std::size_t sent = 0;
  do {
    const std::size_t part = std::min(room, body.size() - sent);
    const bool last = sent + part == body.size();
    std::vector<std::uint8_t> frame;
    UaWriter writer(frame);
    WriteHeader(writer, fields.Type, last ? ChunkType::Final : ChunkType::Intermediate);
    writer.WriteUInt32(fields.ChannelId);
    if (fields.Type == MessageType::Open) {
      writer.WriteString(kSecurityPolicyNoneUri);
      writer.WriteBytes(std::nullopt);
      writer.WriteBytes(std::nullopt);
    } else {
      writer.WriteUInt32(fields.TokenId);
    }
    writer.WriteUInt32(sequenceNumber);
    sequenceNumber = NextSequenceNumber(sequenceNumber);
    writer.WriteUInt32(fields.RequestId);
    if (part) writer.WriteRaw(body.data() + sent, part);
    PatchSize(writer);
    chunks.push_back(std::move(frame));
    sent += part;
  } while (sent < body.size());
  return chunks;
}

}  // namespace ostrel::bridge::opcua
