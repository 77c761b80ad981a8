/*
 * Turns UA TCP messages into bytes and back: the Hello, Acknowledge and Error frames, and the
 * chunks that carry a secure channel's messages. An encoder writes the header with a size of 0 and
 * the size is filled in once the frame is whole, while frame decoders start from ReadMessageHeader
 * and go on only when the announced size is the frame's. For chunks the code here lays out the
 * headers and the sequence number, and the ChannelSecurity passed in writes its own asymmetric
 * header, says how much body fits, and seals or opens the frame. Nothing is kept between calls:
 * the running sequence number belongs to the caller.
 */
#include "ua_tcp.h"

#include <algorithm>
#include <cstring>

#include "security_none.h"
#include "status_codes.h"
#include "ua_binary.h"

namespace ostrel::bridge::opcua {

namespace {

constexpr std::size_t kTypeLetters = 3;
constexpr std::size_t kChunkTypeAt = 3;
// Hello and Acknowledge: five UInt32s (Hello adds the URL).
constexpr std::size_t kLimitsBytes = 20;

struct TypeName {
  MessageType Type;
  // One char more than the three letters, for the terminating null that lets LettersOf hand the
  // name out as a C string; comparisons and writes use only the three.
  char Letters[kTypeLetters + 1];
};

// Serves both directions: LettersOf looks a type up to write it, ReadMessageHeader looks the
// letters up to read it. A type without a row would be written as MSG and refused when read.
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

// The types that carry a channel id and a sequence header. ReadMessageHeader lets only these come
// in C and A chunks, and ReadSecureChunk turns all others away.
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

// Call after the last write: the size is whatever the writer holds by then, header included, so
// the message must also be the only thing in its buffer.
void PatchSize(UaWriter& writer) { writer.PatchUInt32(kMessageSizeAt, static_cast<std::uint32_t>(writer.Size())); }

// The order is the wire's, the same for Hello and Acknowledge, and ReadLimits must read the fields
// in this same order.
void WriteLimits(UaWriter& writer, const TransportLimits& limits) {
  writer.WriteUInt32(limits.ProtocolVersion);
  writer.WriteUInt32(limits.ReceiveBufferSize);
  writer.WriteUInt32(limits.SendBufferSize);
  writer.WriteUInt32(limits.MaxMessageSize);
  writer.WriteUInt32(limits.MaxChunkCount);
}

// Does not look at the reader's state; DecodeAcknowledge makes sure beforehand that exactly the 20
// bytes needed are there.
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
  // The min keeps a size past 32 bits from being cut by the cast: 4294967304 would turn into 8,
  // but is passed as 4294967295. The later comparison with size then demands a frame that is whole
  // and has nothing after it.
  if (ReadMessageHeader(frame, size, static_cast<std::uint32_t>(std::min<std::size_t>(size, UINT32_MAX)), header) !=
          HeaderFault::None ||
      header.Type != type || header.Size != size)
    return false;
  body = UaReader(frame + kMessageHeaderBytes, size - kMessageHeaderBytes);
  return true;
}

// The chunk's headers up to its sequence header: message header, channel
// id, the security header (the asymmetric one of an OPN, else the token).
void WriteChunkHead(UaWriter& writer, const ChunkFields& fields, ChunkType chunk, const ChannelSecurity& security) {
  WriteHeader(writer, fields.Type, chunk);
  writer.WriteUInt32(fields.ChannelId);
  if (fields.Type == MessageType::Open) {
    writer.WriteString(security.PolicyUri());
    security.WriteAsymmetricHeader(writer);
  } else {
    writer.WriteUInt32(fields.TokenId);
  }
}

}  // namespace

// Writes the head into a scratch buffer and measures it, since the length of an OPN's depends on
// the policy's URI and certificates. For a MSG it is 8 + 4 + 4 bytes plus 8 of sequence header, 24
// in all. The chunk type passed makes no difference to the length.
std::size_t ChunkHeadBytes(const ChunkFields& fields, const ChannelSecurity& security) {
  std::vector<std::uint8_t> head;
  UaWriter writer(head);
  WriteChunkHead(writer, fields, ChunkType::Final, security);
  return head.size() + kSequenceHeaderBytes;
}

// Needs only the first 8 bytes and does not compare the announced size with the bytes at hand, so
// a receiver can learn from it how many to wait for. The header is filled in only when every check
// has passed.
HeaderFault ReadMessageHeader(const std::uint8_t* data, std::size_t size, std::uint32_t maxSize,
                              MessageHeader& header) noexcept {
  if (size < kMessageHeaderBytes) return HeaderFault::Short;
  const TypeName* found = nullptr;
  for (const TypeName& name : kTypeNames)
    if (std::memcmp(data, name.Letters, kTypeLetters) == 0) found = &name;
  if (!found) return HeaderFault::Type;
  const std::uint8_t chunk = data[kChunkTypeAt];
  const bool secure = IsSecureType(found->Type);
  // F is good for every type; C and A only for the secure channel's, since the other messages are
  // always a single chunk.
  if (chunk != static_cast<std::uint8_t>(ChunkType::Final) &&
      (!secure || (chunk != static_cast<std::uint8_t>(ChunkType::Intermediate) &&
                   chunk != static_cast<std::uint8_t>(ChunkType::Abort))))
    return HeaderFault::ChunkType;
  UaReader reader(data + kMessageSizeAt, 4);
  const std::uint32_t messageSize = reader.ReadUInt32();
  // The size counts the header itself, so less than 8 cannot be true. With a maxSize of 8192,
  // sizes 8 and 8192 pass while 7 and 8193 are refused.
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
  // A URL longer than the limit is cut to its first 4096 bytes, not refused.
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
  // Filled in before the buffer checks, so after BufferTooSmall or BufferTooLarge it holds the
  // refused values; after Malformed it is untouched. The version, message size and chunk count are
  // handed on unchecked.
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
  // With the reason cut, the whole frame is at most 8 + 4 + 4 + 4096 = 4112 bytes and fits the
  // smallest buffer a peer may have.
  writer.WriteString(error.Reason.substr(0, kMaxReasonBytes));
  PatchSize(writer);
  return frame;
}

bool DecodeErrorBody(const std::uint8_t* body, std::size_t size, TcpError& error) {
  UaReader reader(body, size);
  // The code is stored before the body is known to be sound, so use it only when the result is
  // true. The reason is stored only then; a null one becomes empty.
  error.Code = reader.ReadUInt32();
  const UaBytes reason = reader.ReadBytes();
  if (!reader.Ok() || reader.Remaining() != 0) return false;
  error.Reason = reason.value_or(std::string()).substr(0, kMaxReasonBytes);
  return true;
}

bool DecodeError(const std::uint8_t* frame, std::size_t size, TcpError& error) {
  UaReader body(nullptr, 0);
  // The order matters: BodyOf has shown that the frame holds at least its 8 header bytes before
  // they are subtracted from size.
  return BodyOf(frame, size, MessageType::Error, body) &&
         DecodeErrorBody(frame + kMessageHeaderBytes, size - kMessageHeaderBytes, error);
}

std::string DescribeTcpError(const TcpError& error) {
  std::string text = DescribeStatusCode(error.Code);
  if (!error.Reason.empty()) text += " (" + error.Reason + ")";
  return text;
}

ChunkFault ReadSecureChunk(const std::uint8_t* frame, std::size_t size, SecureChunk& chunk,
                           ChannelSecurity& security) {
  MessageHeader header;
  if (ReadMessageHeader(frame, size, static_cast<std::uint32_t>(std::min<std::size_t>(size, UINT32_MAX)), header) !=
          HeaderFault::None ||
      header.Size != size)
    return ChunkFault::Header;
  if (!IsSecureType(header.Type)) return ChunkFault::NotSecure;
  UaReader reader(frame + kMessageHeaderBytes, size - kMessageHeaderBytes);
  // The chunk is filled in as reading goes on, so after a fault it is only partly set. An OPN
  // leaves TokenId as it was and the other types leave SecurityPolicyUri, which matters when one
  // SecureChunk is used again.
  chunk.Type = header.Type;
  chunk.Chunk = header.Chunk;
  chunk.ChannelId = reader.ReadUInt32();
  ChunkLayout layout;
  layout.Asymmetric = header.Type == MessageType::Open;
  if (layout.Asymmetric) {
    const UaBytes policy = reader.ReadBytes();
    // Checked before the comparison, so that a URI cut short is reported as Malformed and not as
    // another policy.
    if (!reader.Ok()) return ChunkFault::Malformed;
    chunk.SecurityPolicyUri = policy.value_or(std::string());
    if (chunk.SecurityPolicyUri != security.PolicyUri()) return ChunkFault::SecurityPolicy;
    // A refusal with the reader still sound means the header decoded but its certificates were not
    // accepted; otherwise the bytes themselves ran out or were wrong.
    if (!security.ReadAsymmetricHeader(reader)) return reader.Ok() ? ChunkFault::SecurityHeader : ChunkFault::Malformed;
  } else {
    // Only handed out, as the channel id is: neither is compared here with the channel's own.
    chunk.TokenId = reader.ReadUInt32();
  }
  if (!reader.Ok()) return ChunkFault::Malformed;
  // What the reader has consumed is where the sequence header starts. For a MSG that is 8 + 4 + 4
  // = 16, so the body starts at 24; a frame of exactly 24 bytes has an empty body and passes, a
  // shorter one is Malformed.
  layout.SequenceFrom = size - reader.Remaining();
  layout.BodyFrom = layout.SequenceFrom + kSequenceHeaderBytes;
  if (layout.BodyFrom > size) return ChunkFault::Malformed;
  const std::uint8_t* body = nullptr;
  std::size_t bodySize = 0;
  if (!security.Open(frame, size, layout, body, bodySize)) return ChunkFault::Security;
  // The sequence header as the policy opened it (encrypted with the body).
  const std::uint8_t* sequence = body - kSequenceHeaderBytes;
  // This relies on Open returning a body with the opened sequence header in the 8 bytes directly
  // before it. The numbers must not be taken from the frame earlier, when they may still be
  // encrypted.
  UaReader sequenceReader(sequence, kSequenceHeaderBytes);
  chunk.SequenceNumber = sequenceReader.ReadUInt32();
  chunk.RequestId = sequenceReader.ReadUInt32();
  chunk.Body = body;
  chunk.BodySize = bodySize;
  return ChunkFault::None;
}

ChunkFault ReadSecureChunk(const std::uint8_t* frame, std::size_t size, SecureChunk& chunk) {
  return ReadSecureChunk(frame, size, chunk, NoSecurity());
}

const char* DescribeChunkFault(ChunkFault fault) noexcept {
  switch (fault) {
    case ChunkFault::None: return "a sound chunk";
    case ChunkFault::Header: return "a chunk whose header does not give its size";
    case ChunkFault::NotSecure: return "a message that is not of the secure channel";
    case ChunkFault::Malformed: return "a chunk whose headers do not decode";
    case ChunkFault::SecurityPolicy: return "an OPN chunk of another security policy";
    case ChunkFault::SecurityHeader: return "an OPN chunk whose certificates are not the channel's";
    case ChunkFault::Security: return "a chunk that fails the channel's security checks";
  }
  return "a broken chunk";
}

// The threshold is 4294966271: that number is still followed by 4294966272, which in turn is
// followed by 1, so the addition cannot overflow.
std::uint32_t NextSequenceNumber(std::uint32_t current) noexcept {
  return current > kSequenceWrapAbove ? kSequenceAfterWrap : current + 1;
}

// More lenient than NextSequenceNumber, since a peer may wrap later or to another number. After
// 4294966272 both 4294966273 and anything from 0 to 1023 are taken, but 1024 is not; up to the
// threshold only the exact successor is.
bool FollowsSequence(std::uint32_t previous, std::uint32_t received) noexcept {
  if (previous > kSequenceWrapAbove) return received == previous + 1 || received < kSequenceWrapBelow;
  return received == previous + 1;
}

std::vector<std::vector<std::uint8_t>> EncodeChunks(const ChunkFields& fields, const std::vector<std::uint8_t>& body,
                                                    std::uint32_t sendBufferSize, std::uint32_t& sequenceNumber,
                                                    ChannelSecurity& security) {
  const bool asymmetric = fields.Type == MessageType::Open;
  const std::size_t head = ChunkHeadBytes(fields, security);
  const std::size_t fits = security.BodyRoom(sendBufferSize, head, asymmetric);
  // A room of 0 would keep the loop from ever advancing, so the whole body is then taken as one
  // part, as it is for an OPN.
  const std::size_t room = asymmetric || fits == 0 ? std::max<std::size_t>(body.size(), 1) : fits;
  std::vector<std::vector<std::uint8_t>> chunks;
  std::size_t sent = 0;
  // Runs at least once, so an empty body still goes out as one Final chunk. A body of 100 bytes
  // with room for 40 gives parts of 40, 40 and 20, typed C, C and F; one of 80 ends with its
  // second part, with no empty chunk after it.
  do {
    const std::size_t part = std::min(room, body.size() - sent);
    const bool last = sent + part == body.size();
    std::vector<std::uint8_t> frame;
    UaWriter writer(frame);
    WriteChunkHead(writer, fields, last ? ChunkType::Final : ChunkType::Intermediate, security);
    // Taken before the sequence header is written, while the writer's size is still the place
    // where it starts.
    ChunkLayout layout{asymmetric, writer.Size(), writer.Size() + kSequenceHeaderBytes};
    writer.WriteUInt32(sequenceNumber);
    sequenceNumber = NextSequenceNumber(sequenceNumber);
    writer.WriteUInt32(fields.RequestId);
    if (part) writer.WriteRaw(body.data() + sent, part);
    // The size field is still 0 here and is not patched afterwards, so filling it in falls to
    // Seal, which may also lengthen the frame. On failure the chunks already made are dropped, but
    // sequenceNumber has moved on past them.
    if (!security.Seal(frame, layout)) return {};
    chunks.push_back(std::move(frame));
    sent += part;
  } while (sent < body.size());
  return chunks;
}

std::vector<std::vector<std::uint8_t>> EncodeChunks(const ChunkFields& fields, const std::vector<std::uint8_t>& body,
                                                    std::uint32_t sendBufferSize, std::uint32_t& sequenceNumber) {
  return EncodeChunks(fields, body, sendBufferSize, sequenceNumber, NoSecurity());
}

}  // namespace ostrel::bridge::opcua
