#pragma once
// UA TCP, the transport under OPC UA's binary protocol: every message starts
// with an 8-byte header (three letters of type, one of chunk type, the
// message's size with the header); Hello and Acknowledge agree on buffer
// and message sizes; Error carries a StatusCode and a reason. The secure
// channel's chunks (OPN, MSG, CLO) add the channel id, a security header
// (asymmetric for OPN, a token id otherwise) and a sequence header in front
// of the body; what protects them is the channel's security policy
// (channel_security.h), security None unless one is given.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "channel_security.h"
#include "security_none.h"

namespace ostrel::bridge::opcua {

enum class MessageType : std::uint8_t { Hello, Acknowledge, Error, ReverseHello, Message, Open, Close };
enum class ChunkType : std::uint8_t { Final = 'F', Intermediate = 'C', Abort = 'A' };

constexpr std::size_t kMessageHeaderBytes = 8;
// Where the header holds the message's size.
constexpr std::size_t kMessageSizeAt = 4;
constexpr std::uint32_t kProtocolVersion = 0;
// The smallest buffer either side may offer, and the longest URL and reason.
constexpr std::uint32_t kMinBufferBytes = 8192;
constexpr std::size_t kMaxEndpointUrlBytes = 4096;
constexpr std::size_t kMaxReasonBytes = 4096;
// Channel id, then the sequence header's number and request id.
constexpr std::size_t kChannelIdBytes = 4;
constexpr std::size_t kTokenIdBytes = 4;
constexpr std::size_t kSequenceHeaderBytes = 8;

constexpr const char* kSecurityPolicyNoneUri = "http://opcfoundation.org/UA/SecurityPolicy#None";

struct MessageHeader {
  MessageType Type = MessageType::Message;
  ChunkType Chunk = ChunkType::Final;
  std::uint32_t Size = 0;  // the whole message, header included
};

enum class HeaderFault { None, Short, Type, ChunkType, Size };

// The header at data; maxSize bounds the size it may announce (the
// receive buffer agreed on, or a Hello's limit before that).
HeaderFault ReadMessageHeader(const std::uint8_t* data, std::size_t size, std::uint32_t maxSize,
                              MessageHeader& header) noexcept;
const char* DescribeHeaderFault(HeaderFault fault) noexcept;

// What Hello offers and Acknowledge grants. 0 for MaxMessageSize and
// MaxChunkCount means no limit.
struct TransportLimits {
  std::uint32_t ProtocolVersion = kProtocolVersion;
  std::uint32_t ReceiveBufferSize = 0;
  std::uint32_t SendBufferSize = 0;
  std::uint32_t MaxMessageSize = 0;
  std::uint32_t MaxChunkCount = 0;
};

std::vector<std::uint8_t> EncodeHello(const TransportLimits& offer, const std::string& endpointUrl);
std::vector<std::uint8_t> EncodeAcknowledge(const TransportLimits& grant);

enum class AcknowledgeFault { None, Malformed, BufferTooSmall, BufferTooLarge };
// The server's Acknowledge checked against the client's Hello: buffers of at
// least kMinBufferBytes, none larger than the client offered to take.
AcknowledgeFault DecodeAcknowledge(const std::uint8_t* frame, std::size_t size, const TransportLimits& offer,
                                   TransportLimits& grant);

struct TcpError {
  std::uint32_t Code = 0;
  std::string Reason;
};

std::vector<std::uint8_t> EncodeError(const TcpError& error);
// An ERR message; false when it is none or malformed.
bool DecodeError(const std::uint8_t* frame, std::size_t size, TcpError& error);
// The Error and Reason that an ERR message and an abort chunk's body hold.
bool DecodeErrorBody(const std::uint8_t* body, std::size_t size, TcpError& error);
// For the log: "BadTcpEndpointUrlInvalid (the reason)".
std::string DescribeTcpError(const TcpError& error);

// A secure channel's chunk with its headers taken apart.
struct SecureChunk {
  MessageType Type = MessageType::Message;
  ChunkType Chunk = ChunkType::Final;
  std::uint32_t ChannelId = 0;
  std::string SecurityPolicyUri;  // OPN only
  std::uint32_t TokenId = 0;      // MSG and CLO
  std::uint32_t SequenceNumber = 0;
  std::uint32_t RequestId = 0;
  const std::uint8_t* Body = nullptr;  // inside the frame given
  std::size_t BodySize = 0;
};

// SecurityHeader: an OPN's certificates are not the channel's; Security: the
// chunk fails the policy's checks (the policy's Fault() says which).
enum class ChunkFault { None, Header, NotSecure, Malformed, SecurityPolicy, SecurityHeader, Security };
const char* DescribeChunkFault(ChunkFault fault) noexcept;
// One whole OPN, MSG or CLO message chunk, checked and opened by security
// (an OPN chunk must name its policy).
ChunkFault ReadSecureChunk(const std::uint8_t* frame, std::size_t size, SecureChunk& chunk,
                           ChannelSecurity& security);
// The same under security None.
ChunkFault ReadSecureChunk(const std::uint8_t* frame, std::size_t size, SecureChunk& chunk);

// Sequence numbers rise by one a chunk, on each side of the channel, and
// wrap only past kSequenceWrapAbove, to a number below kSequenceWrapBelow.
constexpr std::uint32_t kSequenceWrapAbove = UINT32_MAX - 1024;
constexpr std::uint32_t kSequenceWrapBelow = 1024;
constexpr std::uint32_t kSequenceAfterWrap = 1;
std::uint32_t NextSequenceNumber(std::uint32_t current) noexcept;
// Whether a received chunk's number follows the previous chunk's.
bool FollowsSequence(std::uint32_t previous, std::uint32_t received) noexcept;

// Fields of the chunks a message is sent in.
struct ChunkFields {
  MessageType Type = MessageType::Message;
  std::uint32_t ChannelId = 0;
  std::uint32_t TokenId = 0;
  std::uint32_t RequestId = 0;
};

// The bytes of a chunk's headers as security writes them, from the message
// header through the sequence header: what comes before its body.
std::size_t ChunkHeadBytes(const ChunkFields& fields, const ChannelSecurity& security);

// The message's body cut into chunks of at most sendBufferSize bytes each,
// numbered on from sequenceNumber (which is left at the next number) and
// finished by security; an OPN message always goes as one chunk, as its
// asymmetric header requires. Empty when security cannot protect a chunk.
std::vector<std::vector<std::uint8_t>> EncodeChunks(const ChunkFields& fields, const std::vector<std::uint8_t>& body,
                                                    std::uint32_t sendBufferSize, std::uint32_t& sequenceNumber,
                                                    ChannelSecurity& security);
// The same under security None.
std::vector<std::vector<std::uint8_t>> EncodeChunks(const ChunkFields& fields, const std::vector<std::uint8_t>& body,
                                                    std::uint32_t sendBufferSize, std::uint32_t& sequenceNumber);

}  // namespace ostrel::bridge::opcua
