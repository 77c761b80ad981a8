// UA TCP: Hello, Acknowledge and Error as their bytes lie on the wire, the
// message header's checks, the secure channel's chunk headers under
// security None, and the reassembly of a message from its chunks, bounded
// by the message size and chunk count the client's Hello announced.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "chunk_assembler.h"
#include "status_codes.h"
#include "ua_binary.h"
#include "ua_tcp.h"

namespace ua = ostrel::bridge::opcua;
using Bytes = std::vector<std::uint8_t>;

namespace {

const ua::TransportLimits kOffer{0, 65536, 65536, 1 << 20, 64};

TEST(UaTcpHello, LaysOutItsLimitsAndTheEndpointUrl) {
  const Bytes hello = ua::EncodeHello(kOffer, "opc.tcp://h:4840");
  const Bytes expected_head = {'H', 'E', 'L', 'F', 0x30, 0, 0, 0,  // 48 bytes in all
                               0, 0, 0, 0,      0, 0, 1, 0,          // version 0, receive 65536
                               0, 0, 1, 0,      0, 0, 0x10, 0,       // send 65536, message 1 MiB
                               64, 0, 0, 0,     16, 0, 0, 0};        // 64 chunks, a URL of 16 bytes
  ASSERT_EQ(hello.size(), 48u);
  EXPECT_EQ(Bytes(hello.begin(), hello.begin() + 32), expected_head);
  EXPECT_EQ(std::string(hello.begin() + 32, hello.end()), "opc.tcp://h:4840");
}

TEST(UaTcpAcknowledge, IsCheckedAgainstTheHello) {
  const struct {
    ua::TransportLimits Grant;
    ua::AcknowledgeFault Fault;
  } cases[] = {
      {{0, 8192, 8192, 65536, 8}, ua::AcknowledgeFault::None},
      {{0, 65536, 65536, 0, 0}, ua::AcknowledgeFault::None},
      {{0, 8191, 8192, 0, 0}, ua::AcknowledgeFault::BufferTooSmall},
      {{0, 8192, 1024, 0, 0}, ua::AcknowledgeFault::BufferTooSmall},
      {{0, 8192, 65537, 0, 0}, ua::AcknowledgeFault::BufferTooLarge},  // sends more than the client takes
      {{0, 65537, 8192, 0, 0}, ua::AcknowledgeFault::BufferTooLarge},
  };
  for (const auto& c : cases) {
    const Bytes ack = ua::EncodeAcknowledge(c.Grant);
    ua::TransportLimits grant;
    EXPECT_EQ(ua::DecodeAcknowledge(ack.data(), ack.size(), kOffer, grant), c.Fault) << c.Grant.ReceiveBufferSize;
    if (c.Fault == ua::AcknowledgeFault::None) {
      EXPECT_EQ(grant.MaxChunkCount, c.Grant.MaxChunkCount);
    }
  }
  Bytes ack = ua::EncodeAcknowledge({0, 8192, 8192, 0, 0});
  ua::TransportLimits grant;
  for (std::size_t cut = 0; cut < ack.size(); ++cut)
    EXPECT_EQ(ua::DecodeAcknowledge(ack.data(), cut, kOffer, grant), ua::AcknowledgeFault::Malformed) << cut;
  ack[0] = 'E';  // "ECK"
  EXPECT_EQ(ua::DecodeAcknowledge(ack.data(), ack.size(), kOffer, grant), ua::AcknowledgeFault::Malformed);
}

TEST(UaTcpError, IsDecodedIntoWords) {
  const Bytes error = ua::EncodeError({ua::kBadTcpEndpointUrlInvalid, "no such endpoint"});
  EXPECT_EQ(Bytes(error.begin(), error.begin() + 12), (Bytes{'E', 'R', 'R', 'F', 32, 0, 0, 0, 0, 0, 0x83, 0x80}));
  ua::TcpError decoded;
  ASSERT_TRUE(ua::DecodeError(error.data(), error.size(), decoded));
  EXPECT_EQ(ua::DescribeTcpError(decoded), "BadTcpEndpointUrlInvalid (no such endpoint)");
  EXPECT_EQ(ua::DescribeTcpError({0x80AA0123, ""}), "Bad 0x80AA0123");
  for (std::size_t cut = 0; cut < error.size(); ++cut) EXPECT_FALSE(ua::DecodeError(error.data(), cut, decoded));
}

TEST(UaStatusCodes, NamesIgnoreTheFlagBits) {
  EXPECT_STREQ(ua::StatusCodeName(0x80340000), "BadNodeIdUnknown");
  EXPECT_STREQ(ua::StatusCodeName(0x803400FF), "BadNodeIdUnknown");
  EXPECT_STREQ(ua::StatusCodeName(ua::kBadUserAccessDenied), "BadUserAccessDenied");
  EXPECT_STREQ(ua::StatusCodeName(ua::kBadSessionIdInvalid), "BadSessionIdInvalid");
  EXPECT_STREQ(ua::StatusCodeName(0), "Good");
  EXPECT_EQ(ua::StatusCodeName(0x80AA0000), nullptr);
  EXPECT_EQ(ua::DescribeStatusCode(0x40920000), "Uncertain 0x40920000");
  EXPECT_EQ(ua::StatusCodeWord(ua::kBadNodeIdUnknown), 0x8034);
}

TEST(UaMessageHeader, RefusesWhatIsNoUaTcpMessage) {
  const struct {
    Bytes Head;
    ua::HeaderFault Fault;
  } cases[] = {
      {{'M', 'S', 'G', 'F', 8, 0, 0, 0}, ua::HeaderFault::None},
      {{'M', 'S', 'G', 'C', 0, 1, 0, 0}, ua::HeaderFault::None},
      {{'O', 'P', 'N', 'A', 8, 0, 0, 0}, ua::HeaderFault::None},
      {{'M', 'S', 'G', 'F', 8, 0, 0}, ua::HeaderFault::Short},
      {{'G', 'E', 'T', ' ', 8, 0, 0, 0}, ua::HeaderFault::Type},
      {{'M', 'S', 'G', 'X', 8, 0, 0, 0}, ua::HeaderFault::ChunkType},
      {{'A', 'C', 'K', 'C', 8, 0, 0, 0}, ua::HeaderFault::ChunkType},  // only secure messages come in chunks
      {{'M', 'S', 'G', 'F', 7, 0, 0, 0}, ua::HeaderFault::Size},
      {{'M', 'S', 'G', 'F', 1, 1, 0, 0}, ua::HeaderFault::Size},  // 257 > the 256 allowed here
  };
  for (const auto& c : cases) {
    ua::MessageHeader header;
    EXPECT_EQ(ua::ReadMessageHeader(c.Head.data(), c.Head.size(), 256, header), c.Fault)
        << std::string(c.Head.begin(), c.Head.begin() + 4);
  }
}

Bytes BodyOfSize(std::size_t size) {
  Bytes body(size);
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<std::uint8_t>(i * 7);
  return body;
}

TEST(UaSecureChunk, OpenAndMessageHeadersUnderSecurityNone) {
  std::uint32_t sequence = 51;
  const Bytes body = {1, 2, 3};
  const auto open = ua::EncodeChunks({ua::MessageType::Open, 0, 0, 1}, body, 8192, sequence);
  ASSERT_EQ(open.size(), 1u);
  // Header, channel 0, the None policy URI, null certificate and thumbprint, sequence 51, request 1.
  Bytes expected = {'O', 'P', 'N', 'F', 0, 0, 0, 0, 0, 0, 0, 0, 47, 0, 0, 0};
  const std::string uri = ua::kSecurityPolicyNoneUri;
  expected.insert(expected.end(), uri.begin(), uri.end());
  expected.insert(expected.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 51, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3});
  expected[4] = static_cast<std::uint8_t>(expected.size());
  EXPECT_EQ(open[0], expected);
  ua::SecureChunk chunk;
  ASSERT_EQ(ua::ReadSecureChunk(open[0].data(), open[0].size(), chunk), ua::ChunkFault::None);
  EXPECT_EQ(chunk.SequenceNumber, 51u);
  EXPECT_EQ(Bytes(chunk.Body, chunk.Body + chunk.BodySize), body);

  const auto message = ua::EncodeChunks({ua::MessageType::Message, 7, 9, 2}, body, 8192, sequence);
  ASSERT_EQ(message.size(), 1u);
  EXPECT_EQ(message[0], (Bytes{'M', 'S', 'G', 'F', 27, 0, 0, 0, 7, 0, 0, 0, 9, 0, 0, 0, 52, 0, 0, 0, 2, 0, 0, 0, 1,
                               2, 3}));
  ASSERT_EQ(ua::ReadSecureChunk(message[0].data(), message[0].size(), chunk), ua::ChunkFault::None);
  EXPECT_EQ(chunk.ChannelId, 7u);
  EXPECT_EQ(chunk.TokenId, 9u);
  EXPECT_EQ(chunk.RequestId, 2u);
  for (std::size_t cut = 0; cut < message[0].size(); ++cut)
    EXPECT_NE(ua::ReadSecureChunk(message[0].data(), cut, chunk), ua::ChunkFault::None) << cut;
}

TEST(UaSecureChunk, RefusesOtherPoliciesAndNonSecureMessages) {
  std::uint32_t sequence = 1;
  auto open = ua::EncodeChunks({ua::MessageType::Open, 0, 0, 1}, {1}, 8192, sequence)[0];
  open[60] = 'X';  // "...#NXne"
  ua::SecureChunk chunk;
  EXPECT_EQ(ua::ReadSecureChunk(open.data(), open.size(), chunk), ua::ChunkFault::SecurityPolicy);
  const Bytes ack = ua::EncodeAcknowledge({0, 8192, 8192, 0, 0});
  EXPECT_EQ(ua::ReadSecureChunk(ack.data(), ack.size(), chunk), ua::ChunkFault::NotSecure);
}

TEST(UaSequenceNumbers, RiseByOneAndWrapOnlyNearTheTop) {
  EXPECT_EQ(ua::NextSequenceNumber(51), 52u);
  EXPECT_EQ(ua::NextSequenceNumber(ua::kSequenceWrapAbove), ua::kSequenceWrapAbove + 1);
  EXPECT_EQ(ua::NextSequenceNumber(ua::kSequenceWrapAbove + 1), 1u);
  EXPECT_EQ(ua::NextSequenceNumber(UINT32_MAX), 1u);
  EXPECT_TRUE(ua::FollowsSequence(51, 52));
  EXPECT_FALSE(ua::FollowsSequence(51, 51));  // a repeated chunk
  EXPECT_FALSE(ua::FollowsSequence(51, 53));  // a lost one
  EXPECT_FALSE(ua::FollowsSequence(1000, 1));  // a wrap far from the top
  EXPECT_TRUE(ua::FollowsSequence(ua::kSequenceWrapAbove + 5, 3));
  EXPECT_FALSE(ua::FollowsSequence(ua::kSequenceWrapAbove + 5, 1024));
  // The encoder wraps the same way across a message's chunks.
  std::uint32_t sequence = UINT32_MAX - 1;
  const auto chunks = ua::EncodeChunks({ua::MessageType::Message, 1, 1, 1}, Bytes(3000), 1024, sequence);
  ASSERT_EQ(chunks.size(), 3u);
  std::uint32_t previous = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    ua::SecureChunk chunk;
    ASSERT_EQ(ua::ReadSecureChunk(chunks[i].data(), chunks[i].size(), chunk), ua::ChunkFault::None);
    if (i) {
      EXPECT_TRUE(ua::FollowsSequence(previous, chunk.SequenceNumber)) << i;
    }
    previous = chunk.SequenceNumber;
  }
  EXPECT_EQ(previous, 2u);  // UINT32_MAX - 1, then 1, 2
}

// A message cut into chunks, fed chunk by chunk to an assembler.
struct Reassembly {
  ua::ChunkAssembler Assembler;
  std::vector<Bytes> Chunks;
  explicit Reassembly(const ua::AssemblyLimits& limits) : Assembler(limits) {}
  ua::AssemblyOutcome Feed(const Bytes& frame) {
    ua::SecureChunk chunk;
    EXPECT_EQ(ua::ReadSecureChunk(frame.data(), frame.size(), chunk), ua::ChunkFault::None);
    return Assembler.Add(chunk);
  }
};

std::vector<Bytes> ChunksOf(const Bytes& body, std::uint32_t requestId, std::uint32_t sendBuffer = 1024) {
  std::uint32_t sequence = 1;
  return ua::EncodeChunks({ua::MessageType::Message, 5, 1, requestId}, body, sendBuffer, sequence);
}

TEST(ChunkReassembly, SeveralIntermediateChunksThenTheFinalOne) {
  const Bytes body = BodyOfSize(5000);
  const std::vector<Bytes> chunks = ChunksOf(body, 77);
  ASSERT_EQ(chunks.size(), 5u);  // 1000 body bytes a chunk behind 24 header bytes
  Reassembly reassembly({65536, 8});
  for (std::size_t i = 0; i + 1 < chunks.size(); ++i) {
    EXPECT_EQ(chunks[i][3], 'C');
    EXPECT_LE(chunks[i].size(), 1024u);
    EXPECT_EQ(reassembly.Feed(chunks[i]), ua::AssemblyOutcome::Partial);
  }
  EXPECT_EQ(chunks.back()[3], 'F');
  ASSERT_EQ(reassembly.Feed(chunks.back()), ua::AssemblyOutcome::Complete);
  EXPECT_EQ(reassembly.Assembler.Message(), body);
  EXPECT_EQ(reassembly.Assembler.RequestId(), 77u);
  // The next message starts afresh.
  EXPECT_EQ(reassembly.Feed(ChunksOf({9}, 78)[0]), ua::AssemblyOutcome::Complete);
  EXPECT_EQ(reassembly.Assembler.Message(), Bytes{9});
}

TEST(ChunkReassembly, AnAbortChunkEndsTheMessageWithItsError) {
  const std::vector<Bytes> chunks = ChunksOf(BodyOfSize(3000), 4);
  Reassembly reassembly({0, 0});
  EXPECT_EQ(reassembly.Feed(chunks[0]), ua::AssemblyOutcome::Partial);
  Bytes abortBody;
  ua::UaWriter writer(abortBody);
  writer.WriteUInt32(ua::kBadResponseTooLarge);
  writer.WriteString("too big");
  std::uint32_t sequence = 2;
  Bytes abort = ua::EncodeChunks({ua::MessageType::Message, 5, 1, 4}, abortBody, 8192, sequence)[0];
  abort[3] = 'A';
  EXPECT_EQ(reassembly.Feed(abort), ua::AssemblyOutcome::Aborted);
  EXPECT_EQ(ua::DescribeTcpError(reassembly.Assembler.AbortError()), "BadResponseTooLarge (too big)");
  EXPECT_FALSE(reassembly.Assembler.InProgress());
  // An abort whose body is no error and reason breaks the stream.
  EXPECT_EQ(reassembly.Feed(chunks[0]), ua::AssemblyOutcome::Partial);
  abort.resize(abort.size() - 1);
  abort[4] = static_cast<std::uint8_t>(abort.size());
  EXPECT_EQ(reassembly.Feed(abort), ua::AssemblyOutcome::Refused);
  EXPECT_EQ(reassembly.Assembler.Refusal(), ua::AssemblyRefusal::BadAbortBody);
}

TEST(ChunkReassembly, OverTheAnnouncedLimitsIsRefused) {
  const std::vector<Bytes> chunks = ChunksOf(BodyOfSize(5000), 3);  // 5 chunks
  const struct {
    ua::AssemblyLimits Limits;
    ua::AssemblyOutcome Last;
    ua::AssemblyRefusal Refusal;
  } cases[] = {
      {{5000, 5}, ua::AssemblyOutcome::Complete, ua::AssemblyRefusal::None},
      {{4999, 0}, ua::AssemblyOutcome::Refused, ua::AssemblyRefusal::TooLarge},
      {{0, 4}, ua::AssemblyOutcome::Refused, ua::AssemblyRefusal::TooManyChunks},
  };
  for (const auto& c : cases) {
    Reassembly reassembly(c.Limits);
    ua::AssemblyOutcome outcome = ua::AssemblyOutcome::Partial;
    for (const Bytes& chunk : chunks) {
      outcome = reassembly.Feed(chunk);
      if (outcome != ua::AssemblyOutcome::Partial) break;
    }
    EXPECT_EQ(outcome, c.Last) << c.Limits.MaxMessageSize << "/" << c.Limits.MaxChunkCount;
    EXPECT_EQ(reassembly.Assembler.Refusal(), c.Refusal);
  }
}

TEST(ChunkReassembly, AChunkOfAnotherRequestBeforeTheFinalOneIsRefused) {
  Reassembly reassembly({0, 0});
  EXPECT_EQ(reassembly.Feed(ChunksOf(BodyOfSize(3000), 1)[0]), ua::AssemblyOutcome::Partial);
  EXPECT_EQ(reassembly.Feed(ChunksOf(BodyOfSize(3000), 2)[1]), ua::AssemblyOutcome::Refused);
  EXPECT_EQ(reassembly.Assembler.Refusal(), ua::AssemblyRefusal::OtherRequest);
}

}  // namespace
