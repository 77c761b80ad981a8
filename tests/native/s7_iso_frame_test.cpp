// ISO-on-TCP framing: the connection request as it goes on the wire, the
// confirm against every way it can fail to confirm it, the TPKT length, and
// data TPDUs around an S7 PDU.
#include "iso_frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace s7 = ostrel::bridge::s7;
using Bytes = std::vector<std::uint8_t>;

namespace {

// snap7's server confirming a request for TSAPs 0x0100 and 0x0102.
const Bytes kSnap7Confirm = {0x03, 0x00, 0x00, 0x16, 0x11, 0xD0, 0x00, 0x01, 0x00, 0x01, 0x00,
                             0xC0, 0x01, 0x0A, 0xC1, 0x02, 0x01, 0x00, 0xC2, 0x02, 0x01, 0x02};

TEST(ConnectRequest, NamesTheTpduSizeAndBothTsaps) {
  std::uint8_t frame[s7::kConnectRequestBytes + 8] = {};
  ASSERT_EQ(s7::EncodeConnectRequest(s7::Tsaps{0x0100, 0x0302}, frame), s7::kConnectRequestBytes);
  const Bytes expected = {0x03, 0x00, 0x00, 0x16, 0x11, 0xE0, 0x00, 0x00, 0x00, 0x01, 0x00,
                          0xC0, 0x01, 0x0A, 0xC1, 0x02, 0x01, 0x00, 0xC2, 0x02, 0x03, 0x02};
  EXPECT_EQ(Bytes(frame, frame + s7::kConnectRequestBytes), expected);
}

TEST(ConnectConfirm, TakesSnap7sConfirmWithItsTpduSize) {
  EXPECT_EQ(s7::TakeConnectConfirm(kSnap7Confirm.data(), kSnap7Confirm.size()), 1024u);
}

TEST(ConnectConfirm, TpduSizeIsTheParametersOrClassZerosDefault) {
  const Bytes bare = {0x03, 0x00, 0x00, 0x0B, 0x06, 0xD0, 0x00, 0x01, 0x12, 0x34, 0x00};
  EXPECT_EQ(s7::TakeConnectConfirm(bare.data(), bare.size()), 128u);
  Bytes small = kSnap7Confirm;
  small[13] = 0x09;
  EXPECT_EQ(s7::TakeConnectConfirm(small.data(), small.size()), 512u);
  Bytes credit = kSnap7Confirm;
  credit[5] = 0xD1;  // an initial credit in the code's lower bits
  EXPECT_EQ(s7::TakeConnectConfirm(credit.data(), credit.size()), 1024u);
}

struct ConfirmFault {
  const char* what;
  std::size_t at;
  std::uint8_t value;
};

TEST(ConnectConfirm, RefusesEveryFieldThatDoesNotConfirm) {
  const ConfirmFault faults[] = {
      {"TPKT version", 0, 0x02},
      {"TPKT reserved byte", 1, 0x01},
      {"TPKT length beyond the frame", 3, 0x17},
      {"TPKT length short of the frame", 3, 0x15},
      {"a disconnect request instead", 5, 0x80},
      {"a connection request instead", 5, 0xE0},
      {"destination reference of another request", 7, 0x02},
      {"class 2", 10, 0x20},
      {"length indicator past the frame", 4, 0x12},
      {"length indicator inside the fixed part", 4, 0x05},
      {"a parameter past the header", 19, 0x03},
      {"TPDU size below 128", 13, 0x06},
      {"TPDU size above 8192", 13, 0x0E},
      {"TPDU size of two bytes", 12, 0x02},
  };
  for (const ConfirmFault& fault : faults) {
    Bytes frame = kSnap7Confirm;
    frame[fault.at] = fault.value;
    EXPECT_EQ(s7::TakeConnectConfirm(frame.data(), frame.size()), 0u) << fault.what;
  }
}

TEST(ConnectConfirm, LooksAtNoByteOfATruncatedConfirm) {
  for (std::size_t size = 0; size < kSnap7Confirm.size(); ++size) {
    const Bytes prefix(kSnap7Confirm.begin(), kSnap7Confirm.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_EQ(s7::TakeConnectConfirm(prefix.data(), prefix.size()), 0u) << size;
  }
}

TEST(TpktFrameBytes, GivesTheLengthWithinItsBounds) {
  struct Case {
    Bytes header;
    std::size_t want;
  };
  const Case cases[] = {
      {{0x03, 0x00, 0x00, 0x07}, 7},       {{0x03, 0x00, 0x04, 0x00}, 1024}, {{0x03, 0x00, 0x04, 0x01}, 0},
      {{0x03, 0x00, 0x00, 0x06}, 0},       {{0x03, 0x00, 0x00, 0x00}, 0},    {{0x02, 0x00, 0x00, 0x16}, 0},
      {{0x03, 0x01, 0x00, 0x16}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(s7::TpktFrameBytes(c.header.data(), 1024), c.want) << int(c.header[3]);
}

TEST(DataTpdu, WrapsAPduAndUnwrapsOnlyAWholeUnit) {
  std::uint8_t frame[16] = {};
  frame[s7::kPayloadOffset] = 0x32;
  frame[s7::kPayloadOffset + 1] = 0x01;
  ASSERT_EQ(s7::WrapPdu(frame, 2), 9u);
  EXPECT_EQ(Bytes(frame, frame + 9), (Bytes{0x03, 0x00, 0x00, 0x09, 0x02, 0xF0, 0x80, 0x32, 0x01}));

  s7::Payload payload;
  ASSERT_TRUE(s7::UnwrapPdu(frame, 9, payload));
  EXPECT_EQ(payload.Pdu, frame + 7);
  EXPECT_EQ(payload.Bytes, 2u);

  const std::pair<std::size_t, std::uint8_t> faults[] = {{4, 0x03}, {5, 0xE0}, {6, 0x00}, {6, 0x81}};
  for (const auto& fault : faults) {
    std::uint8_t broken[16];
    std::copy(frame, frame + 9, broken);
    broken[fault.first] = fault.second;
    EXPECT_FALSE(s7::UnwrapPdu(broken, 9, payload)) << fault.first;
  }
  EXPECT_FALSE(s7::UnwrapPdu(frame, 8, payload)) << "shorter than its TPKT length";
}

}  // namespace
