#pragma once
// The client's side of a secure channel over UA TCP, as plain methods that
// the bridge's poll engine and a blocking client alike call: the Hello and
// the Acknowledge's limits, a message cut into chunks with the channel's
// sequence numbers, its token and the request's id, and what the server
// sends taken a frame at a time: an Acknowledge, an Error, or a secure
// chunk checked (channel, token, sequence) by the channel's security policy
// and joined with the others of its message, up to the size the client's
// Hello said it takes. The channel owns no socket; its caller moves the
// bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "channel_security.h"
#include "chunk_assembler.h"
#include "ua_tcp.h"

namespace ostrel::bridge::opcua {

// What the client offers in its Hello: a buffer of 64 KiB either way (the
// bridge's frames are sized by it), messages of up to 4 MiB, any number of
// chunks within that.
constexpr std::uint32_t kClientBufferBytes = 65536;
constexpr std::uint32_t kClientMaxMessageBytes = 4 * 1024 * 1024;
constexpr std::uint32_t kClientMaxChunkCount = 0;
// The client's first sequence number on a new connection.
constexpr std::uint32_t kFirstSequenceNumber = 1;

// What one frame from the server was to the channel.
enum class ChannelEvent {
  Part,         // a chunk of a message whose rest is still to come
  Acknowledge,  // the Acknowledge: TakeAcknowledge() checks it
  Message,      // a whole message: MessageBody(), MessageRequestId(), MessageKind()
  Error,        // an Error message, the server's end of the connection: ServerError() says why
  Aborted,      // an abort chunk, the end of the message MessageRequestId() answers: ServerError() says why
  Broken,       // nothing the channel allows: Fault() says why, the stream is over
};

class UaChannel {
 public:
  explicit UaChannel(ChannelSecurity& security = NoSecurity()) noexcept;

  // The security of the connection about to begin (None until one is
  // given), before its Hello; Reset() keeps it. The channel does not own
  // it: it must outlive the connection.
  void Use(ChannelSecurity& security) noexcept { security_ = &security; }
  ChannelSecurity& Security() const noexcept { return *security_; }

  // A new connection: no channel or token, sequence numbers from the start,
  // no message half joined.
  void Reset() noexcept;

  std::vector<std::uint8_t> EncodeHello(const std::string& endpointUrl) const;
  // false, with Fault(), when the Acknowledge breaks what the Hello offered.
  bool TakeAcknowledge(const std::uint8_t* frame, std::size_t size);
  const TransportLimits& Offer() const noexcept { return offer_; }
  const TransportLimits& Granted() const noexcept { return granted_; }
  // The longest body a request may have to go in one chunk the server takes
  // (and one frame of the client's buffer), once the security's padding and
  // signature have their room.
  std::size_t MaxRequestBodyBytes() const;

  // The message's chunks appended to frames; false when the policy could
  // not protect them.
  bool EncodeMessage(MessageType type, std::uint32_t requestId, const std::vector<std::uint8_t>& body,
                     std::vector<std::uint8_t>& frames);
  // An OpenSecureChannel response's channel and token: every MSG from now
  // on carries the token; the server's chunks may carry the one before it
  // until it too has moved on.
  void TakeToken(std::uint32_t channelId, std::uint32_t tokenId) noexcept;
  std::uint32_t ChannelId() const noexcept { return channelId_; }
  std::uint32_t TokenId() const noexcept { return tokenId_; }
  bool Open() const noexcept { return hasToken_; }
  // Request ids for a client that numbers its own (the engine numbers the bridge's).
  std::uint32_t NextRequestId() noexcept;

  // The whole size of the frame whose header is at header (kMessageHeaderBytes),
  // 0 when the header is malformed or announces more than the client takes.
  std::size_t FrameBytes(const std::uint8_t* header) const noexcept;
  ChannelEvent Take(const std::uint8_t* frame, std::size_t size);

  const std::vector<std::uint8_t>& MessageBody() const noexcept { return assembler_.Message(); }
  std::uint32_t MessageRequestId() const noexcept { return assembler_.RequestId(); }
  MessageType MessageKind() const noexcept { return assembler_.Type(); }
  const TcpError& ServerError() const noexcept { return serverError_; }
  const char* Fault() const noexcept { return fault_; }

 private:
  ChannelEvent Broken(const char* fault) noexcept;
  ChannelEvent TakeChunk(const std::uint8_t* frame, std::size_t size);
  bool KnownToken(std::uint32_t token) const noexcept;

  ChannelEvent BrokenChunk(ChunkFault fault) noexcept;

  ChannelSecurity* security_;
  TransportLimits offer_;
  TransportLimits granted_;
  ChunkAssembler assembler_;
  std::uint32_t channelId_ = 0;
  std::uint32_t tokenId_ = 0;
  std::uint32_t previousTokenId_ = 0;
  bool hasToken_ = false;
  std::uint32_t sequenceNumber_ = kFirstSequenceNumber;
  std::uint32_t receivedSequence_ = 0;
  bool receivedAny_ = false;
  std::uint32_t requestId_ = 0;
  TcpError serverError_;
  const char* fault_ = "";
};

}  // namespace ostrel::bridge::opcua
