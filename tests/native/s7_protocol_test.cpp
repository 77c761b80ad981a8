// The S7 protocol as the poll engine drives it: the handshake against
// snap7's frames, the plan for the granted PDU, and each request answered by
// a small PLC of the test's own that reads the request's bytes as they are on
// the wire, so a misplaced, misnumbered or unchecked byte shows.
#include "s7_protocol.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "fake_section_keys.h"
#include "plc_image.h"

namespace s7 = ostrel::bridge::s7;
namespace bridge = ostrel::bridge;
using bridge::testing::FakeSectionKeys;
using Bytes = std::vector<std::uint8_t>;

namespace {

const Bytes kSnap7Confirm = {0x03, 0x00, 0x00, 0x16, 0x11, 0xD0, 0x00, 0x01, 0x00, 0x01, 0x00,
                             0xC0, 0x01, 0x0A, 0xC1, 0x02, 0x01, 0x00, 0xC2, 0x02, 0x01, 0x01};

Bytes SetupReply(std::uint16_t jobs, std::uint16_t pdu) {
  return {0x03, 0x00, 0x00, 0x1B, 0x02, 0xF0, 0x80, 0x32, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00,
          0x08, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x00, 0x00, static_cast<std::uint8_t>(jobs), 0x00,
          static_cast<std::uint8_t>(jobs), static_cast<std::uint8_t>(pdu >> 8), static_cast<std::uint8_t>(pdu)};
}

std::uint16_t Word(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] << 8 | at[1]); }

// A PLC's memory: every byte a pattern of its area, block and address; the
// blocks it lacks answer 0x0A, a read past a block's end 0x05.
class TestPlc {
 public:
  std::set<std::uint16_t> MissingBlocks;
  std::map<std::uint16_t, std::uint32_t> BlockBytes;  // blocks shorter than 65536 bytes

  static std::uint8_t ByteAt(std::uint8_t area, std::uint16_t block, std::uint32_t address) {
    return static_cast<std::uint8_t>(area * 7 + block * 13 + address * 31 + (address >> 8));
  }

  // The reply to a read request frame, built from the request's bytes.
  Bytes Answer(const std::uint8_t* request) const {
    const std::size_t count = request[18];
    Bytes data;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* item = request + 19 + 12 * i;
      const std::uint16_t bytes = Word(item + 4);
      const std::uint16_t block = Word(item + 6);
      const std::uint8_t area = item[8];
      const std::uint32_t start = (std::uint32_t{item[9]} << 16 | std::uint32_t{item[10]} << 8 | item[11]) >> 3;
      const std::uint8_t code = CodeOf(area, block, start + bytes);
      if (code != 0xFF) {
        data.insert(data.end(), {code, 0x00, 0x00, 0x00});
        continue;
      }
      data.insert(data.end(), {0xFF, 0x04, static_cast<std::uint8_t>((bytes * 8) >> 8),
                               static_cast<std::uint8_t>(bytes * 8)});
      for (std::uint32_t k = 0; k < bytes; ++k) data.push_back(ByteAt(area, block, start + k));
      if (bytes % 2 == 1 && i + 1 < count) data.push_back(0x00);
    }
    Bytes frame = {0x03, 0x00, 0x00, 0x00, 0x02, 0xF0, 0x80, 0x32, 0x03, 0x00, 0x00, request[11], request[12], 0x00,
                   0x02, static_cast<std::uint8_t>(data.size() >> 8), static_cast<std::uint8_t>(data.size()), 0x00,
                   0x00, 0x04, static_cast<std::uint8_t>(count)};
    frame.insert(frame.end(), data.begin(), data.end());
    frame[2] = static_cast<std::uint8_t>(frame.size() >> 8);
    frame[3] = static_cast<std::uint8_t>(frame.size());
    return frame;
  }

 private:
  std::uint8_t CodeOf(std::uint8_t area, std::uint16_t block, std::uint32_t end) const {
    if (area != 0x84) return 0xFF;
    if (MissingBlocks.count(block) != 0) return 0x0A;
    auto size = BlockBytes.find(block);
    return size != BlockBytes.end() && end > size->second ? 0x05 : 0xFF;
  }
};

class S7ProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeSectionKeys plcKeys{{"Slot", "1"}};
    protocol.ReadPlcKeys(plcKeys);
    AddArea({{"Area", "Q"}, {"Start", "0"}, {"Count", "16"}, {"ImageOffset", "0"}});
    AddArea({{"Area", "DB"}, {"DB", "10"}, {"Start", "0"}, {"Count", "100"}, {"ImageOffset", "100"}});
    AddArea({{"Area", "DB"}, {"DB", "1"}, {"Start", "5"}, {"Count", "1000"}, {"ImageOffset", "1000"}});
    image = std::make_unique<std::uint8_t[]>(ostrel::kPlcImageSize);
    std::memset(image.get(), kUntouched, ostrel::kPlcImageSize);
  }

  void AddArea(std::initializer_list<std::pair<const std::string, std::string>> values) {
    FakeSectionKeys keys(values);
    bridge::AreaPlacement placement;
    std::string why;
    ASSERT_TRUE(protocol.AddArea(keys, placement, why)) << why;
    placements.push_back(placement);
  }

  void Handshake(std::uint16_t jobs, std::uint16_t pdu) {
    protocol.Reset();
    std::uint8_t frame[bridge::kDefaultFrameBytes];
    ASSERT_EQ(protocol.HandshakeSteps(), 2u);
    ASSERT_EQ(protocol.EncodeHandshake(0, frame), s7::kConnectRequestBytes);
    EXPECT_EQ(Word(frame + 20), 0x0101) << "the remote TSAP of slot 1";
    ASSERT_TRUE(protocol.TakeHandshakeReply(0, kSnap7Confirm.data(), kSnap7Confirm.size()));
    ASSERT_EQ(protocol.EncodeHandshake(1, frame), 25u);
    EXPECT_EQ(Word(frame + 23), 960) << "the PDU proposed";
    const Bytes reply = SetupReply(jobs, pdu);
    ASSERT_TRUE(protocol.TakeHandshakeReply(1, reply.data(), reply.size()));
  }

  // Sends request with id and returns the test PLC's answer.
  Bytes Exchange(std::size_t request, bridge::RequestId id) {
    std::uint8_t frame[bridge::kDefaultFrameBytes];
    const std::size_t size = protocol.EncodeRequest(request, id, frame);
    EXPECT_EQ(protocol.FrameBytes(frame), size);
    return plc.Answer(frame);
  }

  bridge::ReplyResult Take(std::size_t request, const Bytes& reply) {
    return protocol.TakeReply(request, reply.data(), reply.size(), image.get());
  }

  // Every request sent, its answer taken; the codes each area got.
  std::map<std::uint16_t, std::uint16_t> Cycle() {
    std::map<std::uint16_t, std::uint16_t> codes;
    for (std::size_t r = 0; r < protocol.RequestCount(); ++r) {
      const Bytes reply = Exchange(r, static_cast<std::uint16_t>(0x100 + r));
      bridge::RequestId id = 0;
      EXPECT_TRUE(protocol.ReplyId(reply.data(), reply.size(), id));
      EXPECT_EQ(id, 0x100 + r);
      const bridge::ReplyResult result = Take(r, reply);
      EXPECT_TRUE(result.Sound) << r;
      for (std::size_t a = 0; a < result.Answers; ++a) {
        std::uint16_t& code = codes[result.Answer[a].Area];
        code = std::max(code, result.Answer[a].Code);
      }
    }
    return codes;
  }

  void ExpectArea(std::size_t area, std::uint8_t kind, std::uint16_t block, std::uint32_t start) {
    for (std::uint32_t k = 0; k < placements[area].ImageBytes; ++k) {
      ASSERT_EQ(image[placements[area].ImageOffset + k], TestPlc::ByteAt(kind, block, start + k)) << area << ":" << k;
    }
  }

  static constexpr std::uint8_t kUntouched = 0xEE;
  s7::S7Protocol protocol;
  TestPlc plc;
  std::vector<bridge::AreaPlacement> placements;
  std::unique_ptr<std::uint8_t[]> image;
};

TEST_F(S7ProtocolTest, EveryAreaLandsAtItsImageBytesAtEveryPdu) {
  struct Case {
    std::uint16_t pdu;
    std::size_t wantRequests;
  };
  // 240: DB1 in four whole replies, its rest in a request of its own beside
  // QB and DB10's; 480 and 960: DB1's whole replies, then one request for
  // the rest; 24: six bytes a request.
  const Case cases[] = {{240, 6}, {480, 3}, {960, 2}, {24, 3 + 17 + 167}};
  for (const Case& c : cases) {
    std::memset(image.get(), kUntouched, ostrel::kPlcImageSize);
    Handshake(3, c.pdu);
    EXPECT_EQ(protocol.PeerMaxInFlight(), 3u);
    EXPECT_EQ(protocol.RequestCount(), c.wantRequests) << c.pdu;
    const auto codes = Cycle();
    EXPECT_EQ(codes, (std::map<std::uint16_t, std::uint16_t>{{0, 0}, {1, 0}, {2, 0}})) << c.pdu;
    ExpectArea(0, 0x82, 0, 0);
    ExpectArea(1, 0x84, 10, 0);
    ExpectArea(2, 0x84, 1, 5);
    EXPECT_EQ(image[16], kUntouched);
    EXPECT_EQ(image[200], kUntouched);
    EXPECT_EQ(image[2000], kUntouched);
  }
}

TEST_F(S7ProtocolTest, ARefusedItemKeepsItsAreasBytesAndGivesItsCode) {
  Handshake(1, 960);
  plc.MissingBlocks = {10};
  plc.BlockBytes[1] = 950;  // DB1.DBB5..1004 reads past its end
  const auto codes = Cycle();
  EXPECT_EQ(codes, (std::map<std::uint16_t, std::uint16_t>{{0, 0}, {1, 0x0A}, {2, 0x05}}));
  ExpectArea(0, 0x82, 0, 0);
  for (std::uint32_t k = 100; k < 200; ++k) ASSERT_EQ(image[k], kUntouched) << k;
  // DB1's first whole reply, bytes 5..946, lies inside the block; the
  // rest keeps its bytes.
  for (std::uint32_t k = 0; k < 942; ++k) ASSERT_EQ(image[1000 + k], TestPlc::ByteAt(0x84, 1, 5 + k)) << k;
  for (std::uint32_t k = 942; k < 1000; ++k) ASSERT_EQ(image[1000 + k], kUntouched) << k;
}

TEST_F(S7ProtocolTest, AJobRefusedAsAWholeAnswersEveryAreaOfItWithItsCode) {
  Handshake(1, 960);
  const Bytes reply = {0x03, 0x00, 0x00, 0x13, 0x02, 0xF0, 0x80, 0x32, 0x02, 0x00,
                       0x00, 0x00, 0x42, 0x00, 0x00, 0x00, 0x00, 0x85, 0x00};
  Exchange(1, 0x42);
  const bridge::ReplyResult result = Take(1, reply);
  ASSERT_TRUE(result.Sound);
  ASSERT_EQ(result.Answers, 3u);
  for (std::size_t a = 0; a < 3; ++a) EXPECT_EQ(result.Answer[a].Code, 0x8500);
  EXPECT_EQ(image[0], kUntouched);
}

TEST_F(S7ProtocolTest, AReplyToAnotherRequestPlacesNothing) {
  Handshake(2, 960);
  const Bytes first = Exchange(0, 7);
  const Bytes second = Exchange(1, 8);
  EXPECT_FALSE(Take(0, second).Sound) << "the reply of another reference";
  EXPECT_FALSE(Take(1, first).Sound);
  EXPECT_FALSE(Take(2, second).Sound) << "no such request";
  Bytes late = Exchange(1, 8);
  Exchange(1, 9);
  EXPECT_FALSE(Take(1, late).Sound) << "a reply to the request's last sending only";
  for (std::size_t k = 0; k < ostrel::kPlcImageSize; ++k) ASSERT_EQ(image[k], kUntouched) << k;
}

TEST_F(S7ProtocolTest, AHandshakeThatFailsGrantsNothing) {
  protocol.Reset();
  std::uint8_t frame[bridge::kDefaultFrameBytes];
  EXPECT_EQ(protocol.EncodeHandshake(1, frame), 0u) << "no setup before a confirm";
  const Bytes setup = SetupReply(1, 240);
  EXPECT_FALSE(protocol.TakeHandshakeReply(0, setup.data(), setup.size()));
  EXPECT_FALSE(protocol.TakeHandshakeReply(1, setup.data(), setup.size()));
  EXPECT_EQ(protocol.RequestCount(), 0u);
  EXPECT_EQ(protocol.PeerMaxInFlight(), 1u);
  EXPECT_EQ(protocol.EncodeHandshake(2, frame), 0u);
}

TEST_F(S7ProtocolTest, ASmallTpduCutsThePduProposed) {
  protocol.Reset();
  const Bytes bare = {0x03, 0x00, 0x00, 0x0B, 0x06, 0xD0, 0x00, 0x01, 0x00, 0x02, 0x00};
  ASSERT_TRUE(protocol.TakeHandshakeReply(0, bare.data(), bare.size()));
  std::uint8_t frame[bridge::kDefaultFrameBytes];
  ASSERT_EQ(protocol.EncodeHandshake(1, frame), 25u);
  EXPECT_EQ(Word(frame + 23), 125) << "a class 0 TPDU of 128 bytes holds a PDU of 125";
}

TEST_F(S7ProtocolTest, ResetForgetsTheGrantAndThePlan) {
  Handshake(3, 240);
  ASSERT_EQ(protocol.RequestCount(), 6u);
  protocol.Reset();
  EXPECT_EQ(protocol.RequestCount(), 0u);
  EXPECT_EQ(protocol.PeerMaxInFlight(), 1u);
  Handshake(1, 960);
  EXPECT_EQ(protocol.RequestCount(), 2u);
}

TEST_F(S7ProtocolTest, FramesAreTpktPacketsUpToTheLargestFrame) {
  EXPECT_EQ(protocol.HeaderBytes(), 4u);
  const std::uint8_t largest[] = {0x03, 0x00, 0x04, 0x00};
  const std::uint8_t larger[] = {0x03, 0x00, 0x04, 0x01};
  EXPECT_EQ(protocol.FrameBytes(largest), bridge::kDefaultFrameBytes);
  EXPECT_EQ(protocol.FrameBytes(larger), 0u);
  bridge::RequestId id = 0;
  EXPECT_FALSE(protocol.ReplyId(kSnap7Confirm.data(), kSnap7Confirm.size(), id)) << "a confirm carries no reference";
}

TEST_F(S7ProtocolTest, DescribesItsKeysAndAreasAndDropsTheLastArea) {
  EXPECT_EQ(protocol.Name(), std::string("S7"));
  EXPECT_EQ(protocol.DefaultPort(), 102);
  EXPECT_EQ(protocol.Describe(), "Rack=0 Slot=1 ConnectionType=PG LocalTsap=0x0100 RemoteTsap=0x0101");
  EXPECT_EQ(protocol.DescribeArea(1), "DB10.DBB0..99");
  EXPECT_EQ(placements[2].ImageOffset, 1000u);
  EXPECT_EQ(placements[2].ImageBytes, 1000u);
  protocol.DropLastArea();
  EXPECT_EQ(protocol.DescribeArea(2), "");
  Handshake(1, 960);
  EXPECT_EQ(protocol.RequestCount(), 1u);
}

}  // namespace
