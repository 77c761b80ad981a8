// The client's secure channel: its chunks as they go out (sequence numbers
// rising across messages, the token, the request id, bodies cut to the
// server's receive buffer) and what it makes of the server's frames: chunks
// joined, the token before a renewal still taken, and every chunk that
// breaks the channel (another channel, an unknown token, a sequence number
// out of turn, an abort, an Error) named.
#include "ua_channel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "status_codes.h"
#include "ua_tcp.h"

namespace ua = ostrel::bridge::opcua;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Plays the server towards one client channel and checks both the frames the channel sends and the
// event it reports for each frame it takes. The fixture first brings the channel to a working
// state with an Acknowledge and then a token; after that, tests encode requests through it or feed
// it chunks built by ServerChunks. Those chunks share one running sequence counter, so frames have
// to be handed over in the order they were built unless a test sets the counter back on purpose.
constexpr std::uint32_t kChannel = 9;

class UaChannelTest : public ::testing::Test {
 protected:
  // The order matters: Take recognises the frame, TakeAcknowledge applies its limits, and
  // TakeToken supplies the channel and token ids that messages carry. The 8192 is the server's
  // receive buffer, which later bounds the size of each outgoing chunk.
  void SetUp() override {
    const Bytes ack = ua::EncodeAcknowledge({0, 8192, 65536, 0, 0});
    ASSERT_EQ(channel.Take(ack.data(), ack.size()), ua::ChannelEvent::Acknowledge);
    ASSERT_TRUE(channel.TakeAcknowledge(ack.data(), ack.size()));
    channel.TakeToken(kChannel, 1);
  }

  // The server's chunks of a message with the token and sequence numbers given.
  std::vector<Bytes> ServerChunks(std::uint32_t token, std::uint32_t requestId, const Bytes& body,
                                  std::uint32_t chunkBytes = 8192, std::uint32_t channelId = kChannel) {
    // EncodeChunks moves serverSequence on by one for each chunk, so successive calls continue the
    // numbering as one server would.
    return ua::EncodeChunks({ua::MessageType::Message, channelId, token, requestId}, body, chunkBytes, serverSequence);
  }

  // Goes the way a receive loop would: the frame's length is read from its header first and must
  // match the bytes at hand, then the whole frame is handed over.
  ua::ChannelEvent Take(const Bytes& frame) {
    EXPECT_EQ(channel.FrameBytes(frame.data()), frame.size());
    return channel.Take(frame.data(), frame.size());
  }

  ua::UaChannel channel;
  // The channel accepts 700 as the server's first number and from then on expects each chunk to be
  // one higher.
  std::uint32_t serverSequence = 700;
};

// A chunk of 8192 bytes has 24 bytes of headers, leaving 8168 for the body, so 20000 bytes split
// into 8168, 8168 and 3664. The second message is appended to the same buffer and takes one chunk.
TEST_F(UaChannelTest, ChunksGoOutNumberedWithTheTokenAndCutToTheServersBuffer) {
  Bytes frames;
  ASSERT_TRUE(channel.EncodeMessage(ua::MessageType::Message, 41, Bytes(20000, 0x33), frames));
  ASSERT_TRUE(channel.EncodeMessage(ua::MessageType::Message, 42, Bytes(10, 0x44), frames));
  std::vector<ua::SecureChunk> chunks;
  // The loop has no step of its own; each header's Size tells where the next frame starts.
  for (std::size_t at = 0; at < frames.size();) {
    ua::MessageHeader header;
    ASSERT_EQ(ua::ReadMessageHeader(frames.data() + at, frames.size() - at, 8192, header), ua::HeaderFault::None);
    ua::SecureChunk chunk;
    ASSERT_EQ(ua::ReadSecureChunk(frames.data() + at, header.Size, chunk), ua::ChunkFault::None);
    chunks.push_back(chunk);
    at += header.Size;
  }
  ASSERT_EQ(chunks.size(), 4u) << "20000 bytes in chunks of 8192, then one";
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    // Numbers run on across the two messages rather than starting again with each request.
    EXPECT_EQ(chunks[i].SequenceNumber, ua::kFirstSequenceNumber + i);
    EXPECT_EQ(chunks[i].ChannelId, kChannel);
    EXPECT_EQ(chunks[i].TokenId, 1u);
    EXPECT_EQ(chunks[i].RequestId, i < 3 ? 41u : 42u);
    EXPECT_EQ(chunks[i].Chunk, i == 1 || i == 0 ? ua::ChunkType::Intermediate : ua::ChunkType::Final);
  }
  EXPECT_EQ(channel.MaxRequestBodyBytes(), 8192u - 24u) << "one chunk: 8 + channel 4 + token 4 + sequence 8";
  channel.TakeToken(kChannel, 2);
  // EncodeMessage appends, so without this the first frame read below would still be the old one
  // with token 1.
  frames.clear();
  ASSERT_TRUE(channel.EncodeMessage(ua::MessageType::Message, 43, Bytes(10), frames));
  ua::SecureChunk chunk;
  ASSERT_EQ(ua::ReadSecureChunk(frames.data(), frames.size(), chunk), ua::ChunkFault::None);
  EXPECT_EQ(chunk.TokenId, 2u) << "the renewed token from now on";
  // Four chunks went out before, and a renewed token does not restart the numbering.
  EXPECT_EQ(chunk.SequenceNumber, ua::kFirstSequenceNumber + 4);
}

TEST_F(UaChannelTest, ChunksAreJoinedAndTheTokenBeforeARenewalStillTaken) {
  Bytes body(30000);
  // Neighbouring bytes differ, so a byte lost or doubled where two chunks meet shifts the rest and
  // fails the comparison.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 7);
  const auto chunks = ServerChunks(1, 5, body, 8192);
  ASSERT_EQ(chunks.size(), 4u);
  for (std::size_t i = 0; i + 1 < chunks.size(); ++i) ASSERT_EQ(Take(chunks[i]), ua::ChannelEvent::Part) << i;
  ASSERT_EQ(Take(chunks.back()), ua::ChannelEvent::Message);
  EXPECT_EQ(channel.MessageBody(), body);
  EXPECT_EQ(channel.MessageRequestId(), 5u);
  EXPECT_EQ(channel.MessageKind(), ua::MessageType::Message);

  channel.TakeToken(kChannel, 2);
  EXPECT_EQ(Take(ServerChunks(1, 6, {1, 2})[0]), ua::ChannelEvent::Message) << "the server has not moved on yet";
  EXPECT_EQ(Take(ServerChunks(2, 7, {1, 2})[0]), ua::ChannelEvent::Message);
}

TEST_F(UaChannelTest, WhatBreaksTheChannelIsNamed) {
  struct Case {
    const char* Name;
    Bytes Frame;
    ua::ChannelEvent Event;
    const char* Fault;
  };
  // EncodeChunks advances the counter it is given, so this case has its own. It yields 705, while
  // after the message numbered 700 the channel expects 701.
  std::uint32_t skipped = serverSequence + 5;
  const Case cases[] = {
      {"another channel", ServerChunks(1, 1, {1}, 8192, kChannel + 1)[0], ua::ChannelEvent::Broken,
       "a chunk of another secure channel"},
      {"an unknown token", ServerChunks(7, 1, {1})[0], ua::ChannelEvent::Broken,
       "a chunk with a security token the channel was not given"},
      {"a sequence number skipped",
       ua::EncodeChunks({ua::MessageType::Message, kChannel, 1, 1}, {1}, 8192, skipped)[0], ua::ChannelEvent::Broken,
       "a chunk out of sequence (one lost, repeated or reordered)"},
      {"an Error", ua::EncodeError({ua::kBadSecureChannelClosed, "bye"}), ua::ChannelEvent::Error, ""},
      {"a Hello", ua::EncodeHello({}, "opc.tcp://x"), ua::ChannelEvent::Broken,
       "a Hello from the server, which only a client sends"},
  };
  for (const Case& c : cases) {
    // Each case starts afresh: the counter returns to 700 and the reset channel is given its token
    // again, so one broken case cannot affect the next.
    serverSequence = 700;
    channel.Reset();
    channel.TakeToken(kChannel, 1);
    // A good message first gives the channel a number to compare with, so that 705 counts as out
    // of turn and not as a first number.
    ASSERT_EQ(Take(ServerChunks(1, 1, {1})[0]), ua::ChannelEvent::Message) << c.Name;
    EXPECT_EQ(channel.Take(c.Frame.data(), c.Frame.size()), c.Event) << c.Name;
    if (c.Event == ua::ChannelEvent::Broken) {
      EXPECT_STREQ(channel.Fault(), c.Fault) << c.Name;
    } else {
      EXPECT_EQ(ua::DescribeTcpError(channel.ServerError()), "BadSecureChannelClosed (bye)");
    }
  }
}

TEST_F(UaChannelTest, AnAbortChunkEndsItsMessageWithTheServersReason) {
  const auto first = ServerChunks(1, 8, Bytes(10000), 8192);
  ASSERT_EQ(Take(first[0]), ua::ChannelEvent::Part);
  serverSequence = 701;  // the abort instead of the message's second chunk
  // An abort's body has the same two parts as an Error: a status code, then a reason string.
  Bytes reason;
  ua::UaWriter writer(reason);
  writer.WriteUInt32(ua::kBadResponseTooLarge);
  writer.WriteString("too big");
  auto abort = ServerChunks(1, 8, reason)[0];
  // The fourth header byte is the chunk type, so a final chunk becomes an abort while its sequence
  // number and ids stay valid.
  abort[3] = 'A';
  ASSERT_EQ(Take(abort), ua::ChannelEvent::Aborted) << channel.Fault();
  EXPECT_EQ(channel.MessageRequestId(), 8u);
  EXPECT_EQ(ua::DescribeTcpError(channel.ServerError()), "BadResponseTooLarge (too big)");
  EXPECT_EQ(Take(ServerChunks(1, 9, {4})[0]), ua::ChannelEvent::Message) << "the channel goes on";
}

// FrameBytes answers from the header alone, and 0 means that no acceptable frame starts here. The
// limit is inclusive: 65536 passes and 65537 does not.
TEST(UaChannelFrames, AFrameLongerThanTheHelloOfferedIsNoFrame) {
  ua::UaChannel channel;
  Bytes header = {'M', 'S', 'G', 'F', 0x00, 0x00, 0x01, 0x00};  // 65536 bytes: what the Hello offered
  EXPECT_EQ(channel.FrameBytes(header.data()), 65536u);
  header[4] = 0x01;  // 65537
  EXPECT_EQ(channel.FrameBytes(header.data()), 0u);
  // The length goes back to 65536, so the unknown type XSG is the only thing left to refuse.
  header[0] = 'X';
  header[4] = 0x00;
  EXPECT_EQ(channel.FrameBytes(header.data()), 0u);
}

}  // namespace
