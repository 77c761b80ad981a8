#include "ua_channel.h"

#include <algorithm>

namespace ostrel::bridge::opcua {

namespace {

TransportLimits ClientOffer() noexcept {
  TransportLimits offer;
  offer.ReceiveBufferSize = kClientBufferBytes;
  offer.SendBufferSize = kClientBufferBytes;
  offer.MaxMessageSize = kClientMaxMessageBytes;
  offer.MaxChunkCount = kClientMaxChunkCount;
  return offer;
}

const char* DescribeAcknowledgeFault(AcknowledgeFault fault) noexcept {
  switch (fault) {
    case AcknowledgeFault::None: return "a sound Acknowledge";
    case AcknowledgeFault::Malformed: return "the server's answer to the Hello is no Acknowledge";
    case AcknowledgeFault::BufferTooSmall: return "the server's Acknowledge grants buffers below 8192 bytes";
    case AcknowledgeFault::BufferTooLarge: return "the server's Acknowledge grants buffers larger than the Hello offered";
  }
  return "a broken Acknowledge";
}

}  // namespace

UaChannel::UaChannel(ChannelSecurity& security) noexcept
    : security_(&security),
      offer_(ClientOffer()),
      assembler_(AssemblyLimits{kClientMaxMessageBytes, kClientMaxChunkCount}) {}

void UaChannel::Reset() noexcept {
  granted_ = TransportLimits();
  assembler_.Reset();
  channelId_ = 0;
  tokenId_ = 0;
  previousTokenId_ = 0;
  hasToken_ = false;
  sequenceNumber_ = kFirstSequenceNumber;
  receivedSequence_ = 0;
  receivedAny_ = false;
  serverError_ = TcpError();
  fault_ = "";
}

std::vector<std::uint8_t> UaChannel::EncodeHello(const std::string& endpointUrl) const {
  return opcua::EncodeHello(offer_, endpointUrl);
}

bool UaChannel::TakeAcknowledge(const std::uint8_t* frame, std::size_t size) {
  TransportLimits granted;
  const AcknowledgeFault fault = DecodeAcknowledge(frame, size, offer_, granted);
  if (fault != AcknowledgeFault::None) {
    fault_ = DescribeAcknowledgeFault(fault);
    return false;
  }
  granted_ = granted;
  return true;
}

std::size_t UaChannel::MaxRequestBodyBytes() const {
  const std::uint32_t chunk = std::min(granted_.ReceiveBufferSize, offer_.SendBufferSize);
  const ChunkFields fields{MessageType::Message, channelId_, tokenId_, 0};
  std::size_t room = security_->BodyRoom(chunk, ChunkHeadBytes(fields, *security_), false);
  if (granted_.MaxMessageSize != 0) room = std::min<std::size_t>(room, granted_.MaxMessageSize);
  return room;
}

bool UaChannel::EncodeMessage(MessageType type, std::uint32_t requestId, const std::vector<std::uint8_t>& body,
                              std::vector<std::uint8_t>& frames) {
  const ChunkFields fields{type, channelId_, tokenId_, requestId};
  const std::uint32_t chunkBytes = std::min(granted_.ReceiveBufferSize ? granted_.ReceiveBufferSize : kMinBufferBytes,
                                            offer_.SendBufferSize);
  const auto chunks = EncodeChunks(fields, body, chunkBytes, sequenceNumber_, *security_);
  if (chunks.empty()) {
    const char* why = security_->Fault();
    fault_ = *why ? why : "a message the channel's security policy could not protect";
    return false;
  }
  for (const auto& chunk : chunks) frames.insert(frames.end(), chunk.begin(), chunk.end());
  return true;
}

void UaChannel::TakeToken(std::uint32_t channelId, std::uint32_t tokenId) noexcept {
  previousTokenId_ = hasToken_ ? tokenId_ : tokenId;
  channelId_ = channelId;
  tokenId_ = tokenId;
  hasToken_ = true;
}

std::uint32_t UaChannel::NextRequestId() noexcept {
  requestId_ = requestId_ == UINT32_MAX ? 1 : requestId_ + 1;
  return requestId_;
}

std::size_t UaChannel::FrameBytes(const std::uint8_t* header) const noexcept {
  MessageHeader read;
  if (ReadMessageHeader(header, kMessageHeaderBytes, offer_.ReceiveBufferSize, read) != HeaderFault::None) return 0;
  return read.Size;
}

ChannelEvent UaChannel::Broken(const char* fault) noexcept {
  assembler_.Reset();
  fault_ = fault;
  return ChannelEvent::Broken;
}

// The policy's own words where it has them: which check the chunk failed.
ChannelEvent UaChannel::BrokenChunk(ChunkFault fault) noexcept {
  const char* why = security_->Fault();
  const bool policySays = (fault == ChunkFault::Security || fault == ChunkFault::SecurityHeader) && *why;
  return Broken(policySays ? why : DescribeChunkFault(fault));
}

bool UaChannel::KnownToken(std::uint32_t token) const noexcept {
  return hasToken_ && (token == tokenId_ || token == previousTokenId_);
}

ChannelEvent UaChannel::Take(const std::uint8_t* frame, std::size_t size) {
  MessageHeader header;
  if (ReadMessageHeader(frame, size, offer_.ReceiveBufferSize, header) != HeaderFault::None || header.Size != size)
    return Broken("a frame whose header does not give its size");
  switch (header.Type) {
    case MessageType::Acknowledge: return ChannelEvent::Acknowledge;
    case MessageType::Error:
      if (!DecodeError(frame, size, serverError_)) return Broken("an Error message without a code and reason");
      return ChannelEvent::Error;
    case MessageType::Message:
    case MessageType::Open:
    case MessageType::Close: return TakeChunk(frame, size);
    case MessageType::Hello:
    case MessageType::ReverseHello: break;
  }
  return Broken("a Hello from the server, which only a client sends");
}

ChannelEvent UaChannel::TakeChunk(const std::uint8_t* frame, std::size_t size) {
  SecureChunk chunk;
  const ChunkFault fault = ReadSecureChunk(frame, size, chunk, *security_);
  if (fault != ChunkFault::None) return BrokenChunk(fault);
  // Before the first OPN response the channel's id is the server's to give.
  if (hasToken_ && chunk.ChannelId != channelId_) return Broken("a chunk of another secure channel");
  if (chunk.Type != MessageType::Open && !KnownToken(chunk.TokenId))
    return Broken("a chunk with a security token the channel was not given");
  if (receivedAny_ && !FollowsSequence(receivedSequence_, chunk.SequenceNumber))
    return Broken("a chunk out of sequence (one lost, repeated or reordered)");
  receivedSequence_ = chunk.SequenceNumber;
  receivedAny_ = true;
  switch (assembler_.Add(chunk)) {
    case AssemblyOutcome::Partial: return ChannelEvent::Part;
    case AssemblyOutcome::Complete: return ChannelEvent::Message;
    case AssemblyOutcome::Aborted: serverError_ = assembler_.AbortError(); return ChannelEvent::Aborted;
    case AssemblyOutcome::Refused: break;
  }
  return Broken(DescribeAssemblyRefusal(assembler_.Refusal()));
}

}  // namespace ostrel::bridge::opcua
