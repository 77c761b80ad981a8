// Setup communication: the proposal on the wire, and what a reply grants.
#include "s7_setup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace s7 = ostrel::bridge::s7;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::uint16_t kReference = 0x0007;

// snap7's server granting 8 jobs each way and a 960-byte PDU, reference 7.
const Bytes kSnap7Reply = {0x03, 0x00, 0x00, 0x1B, 0x02, 0xF0, 0x80, 0x32, 0x03, 0x00, 0x00, 0x00, 0x07, 0x00,
                           0x08, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x00, 0x00, 0x08, 0x00, 0x08, 0x03, 0xC0};

// The reply's parameters: calling jobs at 22, called jobs at 24, PDU length at 26.
Bytes Granting(std::uint16_t calling, std::uint16_t called, std::uint16_t pdu) {
  Bytes frame = kSnap7Reply;
  const std::uint16_t words[] = {calling, called, pdu};
  for (std::size_t i = 0; i < 3; ++i) {
    frame[21 + 2 * i] = static_cast<std::uint8_t>(words[i] >> 8);
    frame[22 + 2 * i] = static_cast<std::uint8_t>(words[i]);
  }
  return frame;
}

TEST(Setup, ProposesJobsBothWaysAndThePduLength) {
  std::uint8_t frame[32] = {};
  ASSERT_EQ(s7::EncodeSetup(0x1234, s7::SetupTerms{8, 960}, frame), 25u);
  const Bytes expected = {0x03, 0x00, 0x00, 0x19, 0x02, 0xF0, 0x80, 0x32, 0x01, 0x00, 0x00, 0x12, 0x34,
                          0x00, 0x08, 0x00, 0x00, 0xF0, 0x00, 0x00, 0x08, 0x00, 0x08, 0x03, 0xC0};
  EXPECT_EQ(Bytes(frame, frame + 25), expected);
}

TEST(Setup, GrantsTheLeastOfBothSidesAndTheProposal) {
  struct Case {
    std::uint16_t calling, called, pdu;
    s7::SetupTerms proposal;
    std::uint16_t wantJobs, wantPdu;
  };
  const Case cases[] = {
      {8, 8, 960, {8, 960}, 8, 960},  // snap7
      {1, 1, 240, {8, 960}, 1, 240},  // an S7-300
      {3, 3, 480, {8, 960}, 3, 480},  // an S7-1200
      {3, 1, 960, {8, 960}, 1, 960},  // fewer jobs one way
      {16, 16, 1920, {8, 960}, 8, 960},  // more than proposed
      {1, 1, 24, {8, 960}, 1, 24},    // the least PDU that carries a read
      {8, 8, 960, {8, 240}, 8, 240},  // a proposal cut by a small TPDU
  };
  for (const Case& c : cases) {
    const Bytes frame = Granting(c.calling, c.called, c.pdu);
    s7::SetupTerms granted;
    ASSERT_TRUE(s7::TakeSetupReply(kReference, c.proposal, frame.data(), frame.size(), granted)) << c.pdu;
    EXPECT_EQ(granted.ParallelJobs, c.wantJobs) << c.calling << "/" << c.called;
    EXPECT_EQ(granted.PduBytes, c.wantPdu) << c.pdu;
  }
}

TEST(Setup, RefusesRepliesThatGrantNothingOrAnswerAnotherJob) {
  struct Fault {
    const char* what;
    std::size_t at;
    std::uint8_t value;
  };
  const Fault faults[] = {
      {"a job, not an acknowledgement", 8, 0x01},
      {"a bare acknowledgement", 8, 0x02},
      {"another protocol id", 7, 0x33},
      {"another reference", 12, 0x08},
      {"an error class", 17, 0x81},
      {"an error code", 18, 0x04},
      {"another function", 19, 0x04},
      {"no jobs calling", 22, 0x00},
      {"no jobs called", 24, 0x00},
      {"a PDU below 24 bytes", 26, 0x17},
  };
  for (const Fault& fault : faults) {
    Bytes frame = kSnap7Reply;
    if (fault.at == 26) frame[25] = 0;
    frame[fault.at] = fault.value;
    s7::SetupTerms granted;
    EXPECT_FALSE(s7::TakeSetupReply(kReference, s7::SetupTerms{}, frame.data(), frame.size(), granted)) << fault.what;
  }
}

TEST(Setup, RefusesLengthsThatDoNotAddUp) {
  for (std::size_t at : {14u, 16u}) {  // parameter and data length
    Bytes frame = kSnap7Reply;
    frame[at] = static_cast<std::uint8_t>(frame[at] + 1);
    s7::SetupTerms granted;
    EXPECT_FALSE(s7::TakeSetupReply(kReference, s7::SetupTerms{}, frame.data(), frame.size(), granted)) << at;
  }
  Bytes truncated(kSnap7Reply.begin(), kSnap7Reply.end() - 1);
  truncated[3] = static_cast<std::uint8_t>(truncated.size());
  s7::SetupTerms granted;
  EXPECT_FALSE(s7::TakeSetupReply(kReference, s7::SetupTerms{}, truncated.data(), truncated.size(), granted));
}

}  // namespace
