// The read-variable job: the request as it goes on the wire, and the reply
// parser against a real reply of snap7's server and every way a reply can
// fail to answer its request.
#include "s7_read.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace s7 = ostrel::bridge::s7;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::uint16_t kReference = 0x0102;

// QB1..3, DB99.DBB0..3 (no such block), DB2.DBB249..250 (DB2 has 250 bytes), MB0..1.
const s7::ReadItem kItems[] = {
    {s7::MemoryArea::Outputs, 0, 1, 3},
    {s7::MemoryArea::DataBlock, 99, 0, 4},
    {s7::MemoryArea::DataBlock, 2, 249, 2},
    {s7::MemoryArea::Flags, 0, 0, 2},
};
constexpr std::size_t kItemCount = sizeof kItems / sizeof kItems[0];

// snap7's server answering kItems: QB1..3 with a fill byte behind them, the
// missing block (0x0A), the read past the block's end (0x05), MB0..1.
const Bytes kSnap7Reply = {0x03, 0x00, 0x00, 0x2B, 0x02, 0xF0, 0x80, 0x32, 0x03, 0x00, 0x00, 0x01, 0x02, 0x00, 0x02,
                           0x00, 0x16, 0x00, 0x00, 0x04, 0x04, 0xFF, 0x04, 0x00, 0x18, 0x3B, 0x60, 0x85, 0x00, 0x0A,
                           0x00, 0x00, 0x04, 0x05, 0x00, 0x00, 0x04, 0xFF, 0x04, 0x00, 0x10, 0x21, 0x46};

s7::ReadVerdict Parse(const Bytes& frame, std::uint16_t reference = kReference) {
  return s7::ParseReadReply(reference, kItems, kItemCount, frame.data(), frame.size());
}

// A reply of Ack_Data with the items given as raw bytes, lengths filled in.
Bytes ReplyWith(const Bytes& items, std::uint8_t count, std::uint16_t error = 0) {
  Bytes frame = {0x03, 0x00, 0x00, 0x00, 0x02, 0xF0, 0x80, 0x32, 0x03, 0x00, 0x00, 0x01, 0x02, 0x00, 0x02,
                 0x00, 0x00, static_cast<std::uint8_t>(error >> 8), static_cast<std::uint8_t>(error), 0x04, count};
  frame.insert(frame.end(), items.begin(), items.end());
  frame[3] = static_cast<std::uint8_t>(frame.size());
  frame[16] = static_cast<std::uint8_t>(items.size());
  return frame;
}

TEST(ReadRequest, NamesEveryItemByAreaBlockAndBitAddress) {
  std::uint8_t frame[128] = {};
  ASSERT_EQ(s7::EncodeReadRequest(kReference, kItems, kItemCount, frame), 67u);
  const Bytes expected = {
      0x03, 0x00, 0x00, 0x43, 0x02, 0xF0, 0x80,                    // TPKT, data TPDU
      0x32, 0x01, 0x00, 0x00, 0x01, 0x02, 0x00, 0x32, 0x00, 0x00,  // job, reference, 50 bytes of parameters
      0x04, 0x04,                                                  // read, four items
      0x12, 0x0A, 0x10, 0x02, 0x00, 0x03, 0x00, 0x00, 0x82, 0x00, 0x00, 0x08,
      0x12, 0x0A, 0x10, 0x02, 0x00, 0x04, 0x00, 0x63, 0x84, 0x00, 0x00, 0x00,
      0x12, 0x0A, 0x10, 0x02, 0x00, 0x02, 0x00, 0x02, 0x84, 0x00, 0x07, 0xC8,
      0x12, 0x0A, 0x10, 0x02, 0x00, 0x02, 0x00, 0x00, 0x83, 0x00, 0x00, 0x00,
  };
  EXPECT_EQ(Bytes(frame, frame + 67), expected);
}

TEST(ReadRequest, AddressesTheLastByteTheAddressHolds) {
  const s7::ReadItem item{s7::MemoryArea::DataBlock, 0xFFFF, s7::kAddressableBytes - 1, 1};
  std::uint8_t frame[64] = {};
  ASSERT_EQ(s7::EncodeReadRequest(1, &item, 1, frame), 31u);
  EXPECT_EQ(Bytes(frame + 25, frame + 31), (Bytes{0xFF, 0xFF, 0x84, 0xFF, 0xFF, 0xF8}));
}

TEST(ReadReply, TakesSnap7sReplyItemByItem) {
  const s7::ReadVerdict verdict = Parse(kSnap7Reply);
  ASSERT_EQ(verdict.Fault, s7::ReadFault::None);
  EXPECT_EQ(verdict.JobError, 0);
  EXPECT_EQ(verdict.Items[0].ReturnCode, s7::kItemSuccess);
  EXPECT_EQ(verdict.Items[0].Data, kSnap7Reply.data() + 25);
  EXPECT_EQ(verdict.Items[1].ReturnCode, s7::kItemObjectMissing);
  EXPECT_EQ(verdict.Items[1].Data, nullptr);
  EXPECT_EQ(verdict.Items[2].ReturnCode, s7::kItemAddressOutOfRange);
  EXPECT_EQ(verdict.Items[3].ReturnCode, s7::kItemSuccess);
  EXPECT_EQ(verdict.Items[3].Data, kSnap7Reply.data() + 41);
}

TEST(ReadReply, TakesRefusalsWithoutLengthAndBytesAsAnOctetString) {
  // A PLC's refusal says length 0; an octet string counts bytes, not bits.
  const Bytes items = {0xFF, 0x09, 0x00, 0x03, 0xA1, 0xA2, 0xA3, 0x00, 0x03, 0x00, 0x00, 0x00,
                       0x0A, 0x00, 0x00, 0x00, 0xFF, 0x04, 0x00, 0x10, 0xB1, 0xB2};
  const Bytes frame = ReplyWith(items, 4);
  const s7::ReadVerdict verdict = Parse(frame);
  ASSERT_EQ(verdict.Fault, s7::ReadFault::None);
  EXPECT_EQ(verdict.Items[0].Data, frame.data() + 25);
  EXPECT_EQ(verdict.Items[1].ReturnCode, s7::kItemAccessDenied);
  EXPECT_EQ(verdict.Items[3].Data, frame.data() + 41);
}

TEST(ReadReply, AJobRefusedAsAWholeGivesItsErrorClassAndCode) {
  Bytes bare = {0x03, 0x00, 0x00, 0x13, 0x02, 0xF0, 0x80, 0x32, 0x02, 0x00,
                0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x81, 0x04};
  EXPECT_EQ(Parse(bare).JobError, 0x8104);
  EXPECT_EQ(Parse(bare).Fault, s7::ReadFault::None);
  EXPECT_EQ(Parse(ReplyWith({}, 0, 0x8500)).JobError, 0x8500);
  bare[18] = 0x00;
  bare[17] = 0x00;
  EXPECT_EQ(Parse(bare).Fault, s7::ReadFault::Frame) << "a bare acknowledgement without an error carries nothing";
}

struct Fault {
  const char* what;
  std::size_t at;
  std::uint8_t value;
  s7::ReadFault want;
};

TEST(ReadReply, ChecksEveryFieldAgainstTheRequest) {
  const Fault faults[] = {
      {"TPKT version", 0, 0x02, s7::ReadFault::Frame},
      {"TPKT length", 3, 0x2C, s7::ReadFault::Frame},
      {"a data TPDU that does not end its unit", 6, 0x00, s7::ReadFault::Frame},
      {"another protocol id", 7, 0x72, s7::ReadFault::Frame},
      {"a job, not an acknowledgement", 8, 0x01, s7::ReadFault::Frame},
      {"user data", 8, 0x07, s7::ReadFault::Frame},
      {"another reference", 12, 0x03, s7::ReadFault::Reference},
      {"parameter length", 14, 0x03, s7::ReadFault::Frame},
      {"data length", 16, 0x17, s7::ReadFault::Frame},
      {"another function", 19, 0x05, s7::ReadFault::Parameters},
      {"fewer items", 20, 0x03, s7::ReadFault::ItemCount},
      {"more items", 20, 0x05, s7::ReadFault::ItemCount},
      {"the reserved return code", 21, 0x00, s7::ReadFault::ReturnCode},
      {"bits, not bytes", 22, 0x03, s7::ReadFault::TransportSize},
      {"words as integers", 22, 0x05, s7::ReadFault::TransportSize},
      {"a refusal with data", 30, 0x04, s7::ReadFault::TransportSize},
      {"fewer bytes than asked", 24, 0x10, s7::ReadFault::Length},
      {"a length in bits that is no whole byte", 24, 0x19, s7::ReadFault::TransportSize},
      {"more bytes than asked, running into the next item", 24, 0x20, s7::ReadFault::Length},
      {"the last item's length of another count", 40, 0x18, s7::ReadFault::Length},
  };
  for (const Fault& fault : faults) {
    Bytes frame = kSnap7Reply;
    frame[fault.at] = fault.value;
    EXPECT_EQ(Parse(frame).Fault, fault.want) << fault.what;
  }
  EXPECT_EQ(Parse(kSnap7Reply, kReference + 1).Fault, s7::ReadFault::Reference);
}

TEST(ReadReply, TheItemsMustFillTheDataPartExactly) {
  struct Case {
    const char* what;
    Bytes items;
    s7::ReadFault want;
  };
  const Case cases[] = {
      // Without it, the next item's return code is taken as the fill byte.
      {"no fill byte behind an odd item",
       {0xFF, 0x04, 0x00, 0x18, 1, 2, 3, 0x0A, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0xFF, 0x04, 0x00, 0x10, 4, 5},
       s7::ReadFault::ReturnCode},
      {"a fill byte behind the last item",
       {0xFF, 0x04, 0x00, 0x18, 1, 2, 3, 0, 0x0A, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0xFF, 0x04, 0x00, 0x10, 4,
        5, 0},
       s7::ReadFault::DataLength},
      {"an item's head cut off", {0xFF, 0x04, 0x00, 0x18, 1, 2, 3, 0, 0x0A, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00},
       s7::ReadFault::DataLength},
      {"the last item's bytes cut off",
       {0xFF, 0x04, 0x00, 0x18, 1, 2, 3, 0, 0x0A, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0xFF, 0x04, 0x00, 0x10, 4},
       s7::ReadFault::DataLength},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(ReplyWith(c.items, kItemCount)).Fault, c.want) << c.what;
}

TEST(ReadReply, TakesAFillByteBehindTheLastOddItem) {
  // Some PLCs pad the last item too: QB1..3's bytes, then one fill byte.
  const s7::ReadItem odd[] = {{s7::MemoryArea::Outputs, 0, 1, 3}};
  const Bytes padded = ReplyWith({0xFF, 0x04, 0x00, 0x18, 1, 2, 3, 0}, 1);
  const s7::ReadVerdict verdict = s7::ParseReadReply(kReference, odd, 1, padded.data(), padded.size());
  ASSERT_EQ(verdict.Fault, s7::ReadFault::None);
  EXPECT_EQ(Bytes(verdict.Items[0].Data, verdict.Items[0].Data + 3), (Bytes{1, 2, 3}));
  const Bytes twoFills = ReplyWith({0xFF, 0x04, 0x00, 0x18, 1, 2, 3, 0, 0}, 1);
  EXPECT_EQ(s7::ParseReadReply(kReference, odd, 1, twoFills.data(), twoFills.size()).Fault, s7::ReadFault::DataLength);
}

TEST(ReadReply, LooksAtNoByteOfATruncatedReply) {
  for (std::size_t size = 0; size < kSnap7Reply.size(); ++size) {
    Bytes prefix(kSnap7Reply.begin(), kSnap7Reply.begin() + static_cast<std::ptrdiff_t>(size));
    if (size >= 4) prefix[3] = static_cast<std::uint8_t>(size);  // a TPKT length that agrees
    prefix.shrink_to_fit();
    EXPECT_NE(Parse(prefix).Fault, s7::ReadFault::None) << size;
  }
}

}  // namespace
