// S7 framing as ISO 8073 allows it, through the poll engine: a PDU in
// several data TPDUs, a fill byte behind the last odd item, a disconnect
// request or TPDU error as the PLC ending the connection with its reason in
// words, a connection request the PLC does not confirm named as a rack, slot
// or TSAP problem, and answers of the other protocol named as such. The PLC
// is a small one of the test's own that reads each request's bytes as they
// are on the wire and answers in the way its case says.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bridge_settings.h"
#include "iso_ending.h"
#include "iso_frame.h"
#include "modbus_protocol.h"
#include "pdu_joiner.h"
#include "plc_poller.h"
#include "protocol_hints.h"
#include "s7_protocol.h"

namespace bridge = ostrel::bridge;
namespace s7 = ostrel::bridge::s7;
using Bytes = std::vector<std::uint8_t>;

namespace {

enum class Answer {
  Whole,           // every PDU in one data TPDU
  Split,           // every PDU in data TPDUs of PartBytes payload each
  TrailingFill,    // a fill byte behind the last odd item, counted in the data length
  RefuseConnect,   // a disconnect request for the connection request
  CloseAtConnect,  // the connection closed instead of a confirm
  RefuseSetup,     // the setup job refused with an error class and code
  DisconnectRead,  // a disconnect request for the first read
  ErrorRead,       // a TPDU error for the first read
  SplitTooLong,    // a unit of data TPDUs longer than the PDU granted
  ModbusReply,     // a Modbus/TCP exception for the connection request
};

constexpr std::uint16_t kGrantedPdu = 240;
constexpr std::uint8_t kDisconnectReason = s7::kReasonSessionNotAttached;

std::uint8_t ServedByte(std::uint32_t address) { return static_cast<std::uint8_t>(address * 7 + 1); }

Bytes Tpkt(Bytes tpdu) {
  const std::size_t size = tpdu.size() + 4;
  tpdu.insert(tpdu.begin(), {0x03, 0x00, static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)});
  return tpdu;
}

Bytes DataTpdus(const Bytes& pdu, std::size_t partBytes) {
  Bytes out;
  for (std::size_t at = 0; at < pdu.size() || at == 0; at += partBytes) {
    const std::size_t end = std::min(pdu.size(), at + partBytes);
    Bytes tpdu = {0x02, 0xF0, static_cast<std::uint8_t>(end == pdu.size() ? 0x80 : 0x00)};
    tpdu.insert(tpdu.end(), pdu.begin() + static_cast<std::ptrdiff_t>(at), pdu.begin() + static_cast<std::ptrdiff_t>(end));
    const Bytes frame = Tpkt(tpdu);
    out.insert(out.end(), frame.begin(), frame.end());
    if (end == pdu.size()) break;
  }
  return out;
}

// An S7 PLC on the engine's transport: answers each frame the bridge sends
// at once, as its case says.
class CasePlc final : public bridge::PlcTransport {
 public:
  CasePlc(Answer answer, std::size_t partBytes) : answer_(answer), partBytes_(partBytes) {}

  bridge::Ticks Now() const override { return now_; }
  bool IsOpen() const override { return open_; }
  bridge::OpenOutcome Open(bridge::Ticks) override {
    open_ = true;
    pending_.clear();
    return bridge::OpenOutcome::Done;
  }
  void Close() override { open_ = false; }
  bridge::IoOutcome Send(const std::uint8_t* bytes, std::size_t size, bridge::Ticks) override {
    if (!open_) return bridge::IoOutcome::Failed;
    const Bytes reply = AnswerTo(Bytes(bytes, bytes + size));
    pending_.insert(pending_.end(), reply.begin(), reply.end());
    return bridge::IoOutcome::Done;
  }
  bridge::Received Receive(std::uint8_t* into, std::size_t size, bridge::Ticks deadline) override {
    bridge::Received received;
    if (closed_) {
      received.Outcome = bridge::IoOutcome::Failed;
      return received;
    }
    if (pending_.empty()) {
      now_ = deadline;
      received.Outcome = bridge::IoOutcome::TimedOut;
      return received;
    }
    received.Bytes = std::min(size, pending_.size());
    std::memcpy(into, pending_.data(), received.Bytes);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(received.Bytes));
    received.Outcome = bridge::IoOutcome::Done;
    return received;
  }
  bool Pause(bridge::Ticks until) override {
    now_ = until;
    return true;
  }
  bool StopWanted() const override { return false; }

 private:
  Bytes AnswerTo(const Bytes& frame) {
    const std::uint8_t code = frame[5];
    if (code == 0xE0) return Confirm();
    const std::uint8_t* pdu = frame.data() + 7;
    const std::uint8_t function = pdu[10];
    if (function == 0xF0) return Setup(pdu);
    return Read(frame.data());
  }

  Bytes Confirm() {
    switch (answer_) {
      case Answer::RefuseConnect: return Tpkt({0x06, 0x80, 0x00, 0x01, 0x00, 0x00, kDisconnectReason});
      case Answer::CloseAtConnect: closed_ = true; return {};
      case Answer::ModbusReply: return {0x03, 0x00, 0x00, 0x00, 0x00, 0x03, 0x11, 0xE0 | 0x80, 0x01};
      default: break;
    }
    return Tpkt({0x0D, 0xD0, 0x00, 0x01, 0x00, 0x02, 0x00, 0xC0, 0x01, 0x0A, 0xC1, 0x02, 0x01, 0x00});
  }

  Bytes Setup(const std::uint8_t* job) {
    const bool refuse = answer_ == Answer::RefuseSetup;
    const Bytes pdu = {0x32, 0x03, 0x00, 0x00, job[4], job[5], 0x00, 0x08, 0x00, 0x00,
                       static_cast<std::uint8_t>(refuse ? 0x81 : 0x00), static_cast<std::uint8_t>(refuse ? 0x04 : 0x00),
                       0xF0, 0x00, 0x00, 0x01, 0x00, 0x01, kGrantedPdu >> 8, kGrantedPdu & 0xFF};
    return DataTpdus(pdu, pdu.size());
  }

  Bytes Read(const std::uint8_t* request) {
    if (answer_ == Answer::DisconnectRead) return Tpkt({0x06, 0x80, 0x00, 0x01, 0x00, 0x02, s7::kReasonNormal});
    if (answer_ == Answer::ErrorRead) return Tpkt({0x06, 0x70, 0x00, 0x01, s7::kCauseTpduType, 0xC1, 0x00});
    const std::size_t count = request[18];
    Bytes data;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* item = request + 19 + 12 * i;
      const std::size_t bytes = std::size_t{item[4]} << 8 | item[5];
      const std::uint32_t start = (std::uint32_t{item[9]} << 16 | std::uint32_t{item[10]} << 8 | item[11]) >> 3;
      data.insert(data.end(), {0xFF, 0x04, static_cast<std::uint8_t>((bytes * 8) >> 8), static_cast<std::uint8_t>(bytes * 8)});
      for (std::uint32_t k = 0; k < bytes; ++k) data.push_back(ServedByte(start + k));
      const bool last = i + 1 == count;
      if (bytes % 2 == 1 && (!last || answer_ == Answer::TrailingFill)) data.push_back(0x00);
    }
    if (answer_ == Answer::SplitTooLong) data.resize(kGrantedPdu, 0);
    Bytes pdu = {0x32, 0x03, 0x00, 0x00, request[11], request[12], 0x00, 0x02,
                 static_cast<std::uint8_t>(data.size() >> 8), static_cast<std::uint8_t>(data.size()), 0x00, 0x00,
                 0x04, static_cast<std::uint8_t>(count)};
    pdu.insert(pdu.end(), data.begin(), data.end());
    const bool split = answer_ == Answer::Split || answer_ == Answer::SplitTooLong;
    return DataTpdus(pdu, split ? partBytes_ : pdu.size());
  }

  Answer answer_;
  std::size_t partBytes_;
  Bytes pending_;
  bridge::Ticks now_ = 1;
  bool open_ = false;
  bool closed_ = false;
};

struct Case {
  const char* name;
  Answer answer;
  std::size_t partBytes;
  std::string remoteTsapKey;  // empty: Rack and Slot only
  bool complete;
  bridge::LinkFailure failure;
  const char* detail;  // what the log's line says of why, in part
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// DB1.DBB0..404 (two requests at PDU 240: 222 bytes and the rest with
// QB0..4, both odd) at image bytes 0 and 1000.
const char* const kAreas =
    "[Area1]\nPLC=1\nArea=DB\nDB=1\nStart=0\nCount=405\nImageOffset=0\n"
    "[Area2]\nPLC=1\nArea=Q\nStart=0\nCount=5\nImageOffset=1000\n";

class S7Framing : public ::testing::TestWithParam<Case> {};

TEST_P(S7Framing, ReachesTheValuesOrSaysWhyInWords) {
  const Case& c = GetParam();
  const std::string ini = "[PLC1]\nProtocol=S7\nHost=127.0.0.1\nRack=0\nSlot=2\nReconnectMs=0\n" + c.remoteTsapKey +
                          kAreas;
  bridge::BridgeSettings settings = bridge::ReadBridgeSettings(bridge::IniText(ini), "framing.ini");
  ASSERT_EQ(settings.Plcs.size(), 1u);
  CasePlc plc(c.answer, c.partBytes);
  auto handoff = std::make_unique<bridge::ImageHandoff>();
  auto poller = std::make_unique<bridge::PlcPoller>(plc, *handoff);
  poller->Configure(settings.Plcs[0]);
  poller->BeginRun();
  const bridge::CycleOutcome outcome = poller->RunCycle();
  if (c.complete) {
    ASSERT_EQ(outcome.Result, bridge::CycleOutcome::Kind::Complete) << outcome.Detail;
    EXPECT_EQ(poller->Status().State, bridge::LinkState::Current);
    const std::uint8_t* image = handoff->Latest().Image;
    for (std::uint32_t k = 0; k < 405; ++k) ASSERT_EQ(image[k], ServedByte(k)) << "DB1 byte " << k;
    for (std::uint32_t k = 0; k < 5; ++k) ASSERT_EQ(image[1000 + k], ServedByte(k)) << "QB" << k;
    return;
  }
  ASSERT_EQ(outcome.Result, bridge::CycleOutcome::Kind::Failed);
  EXPECT_EQ(outcome.Failure, c.failure);
  EXPECT_NE(std::string(outcome.Detail).find(c.detail), std::string::npos) << outcome.Detail;
}

const Case kCases[] = {
    {"OneTpduAPdu", Answer::Whole, 0, "", true, bridge::LinkFailure::None, ""},
    {"APduInTpdusOf64Bytes", Answer::Split, 64, "", true, bridge::LinkFailure::None, ""},
    {"APduInTpdusOfOneByte", Answer::Split, 1, "", true, bridge::LinkFailure::None, ""},
    {"AFillByteBehindTheLastOddItem", Answer::TrailingFill, 0, "", true, bridge::LinkFailure::None, ""},
    {"TheConnectionRequestRefused", Answer::RefuseConnect, 0, "", false, bridge::LinkFailure::Closed,
     "the PLC refuses the connection request (reason 0x02: no session entity attached to the TSAP): "
     "check Rack and Slot (asked: rack 0, slot 2, remote TSAP 0x0102)"},
    {"TheConnectionRequestRefusedForATsapSetOutright", Answer::RefuseConnect, 0, "RemoteTsap=0x0301\n", false,
     bridge::LinkFailure::Closed, "check RemoteTsap (asked: remote TSAP 0x0301, local TSAP 0x0100)"},
    {"TheConnectionClosedInsteadOfAConfirm", Answer::CloseAtConnect, 0, "", false, bridge::LinkFailure::Closed,
     "the PLC does not confirm the connection request: check Rack and Slot (asked: rack 0, slot 2"},
    {"TheSetupRefused", Answer::RefuseSetup, 0, "", false, bridge::LinkFailure::Malformed,
     "the PLC refuses the setup communication (error 0x8104)"},
    {"ADisconnectRequestInMidStream", Answer::DisconnectRead, 0, "", false, bridge::LinkFailure::Closed,
     "the PLC closes the connection (reason 0x80: normal disconnect)"},
    {"ATpduErrorInMidStream", Answer::ErrorRead, 0, "", false, bridge::LinkFailure::Closed,
     "the PLC rejects a TPDU of the bridge and so ends the connection (cause 0x02: invalid TPDU type)"},
    {"APduInTpdusLongerThanGranted", Answer::SplitTooLong, 100, "", false, bridge::LinkFailure::Malformed,
     "longer than the 240 bytes granted"},
    {"AModbusAnswer", Answer::ModbusReply, 0, "", false, bridge::LinkFailure::Malformed,
     "this looks like a Modbus PLC: set Protocol=ModbusTcp"},
};

INSTANTIATE_TEST_SUITE_P(S7, S7Framing, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// A Modbus request answered by an S7 PLC's transport.
class TpktServer final : public bridge::PlcTransport {
 public:
  bridge::Ticks Now() const override { return 1; }
  bool IsOpen() const override { return open_; }
  bridge::OpenOutcome Open(bridge::Ticks) override {
    open_ = true;
    return bridge::OpenOutcome::Done;
  }
  void Close() override { open_ = false; }
  bridge::IoOutcome Send(const std::uint8_t*, std::size_t, bridge::Ticks) override { return bridge::IoOutcome::Done; }
  bridge::Received Receive(std::uint8_t* into, std::size_t size, bridge::Ticks) override {
    // What an S7 PLC's transport sends to bytes it cannot read: a TPDU error.
    const Bytes error = Tpkt({0x06, 0x70, 0x00, 0x00, s7::kCauseTpduType, 0xC1, 0x00});
    bridge::Received received;
    received.Bytes = std::min(size, error.size());
    std::memcpy(into, error.data(), received.Bytes);
    received.Outcome = bridge::IoOutcome::Done;
    return received;
  }
  bool Pause(bridge::Ticks) override { return true; }
  bool StopWanted() const override { return false; }

 private:
  bool open_ = false;
};

TEST(ProtocolHints, AModbusPlcAnsweredByAnS7OneIsToldToSetProtocolS7) {
  bridge::BridgeSettings settings = bridge::ReadBridgeSettings(
      bridge::IniText("[PLC1]\nHost=127.0.0.1\nReconnectMs=0\nFirstRegister=0\nRegisterCount=4\n"), "hint.ini");
  TpktServer server;
  auto handoff = std::make_unique<bridge::ImageHandoff>();
  auto poller = std::make_unique<bridge::PlcPoller>(server, *handoff);
  poller->Configure(settings.Plcs[0]);
  poller->BeginRun();
  const bridge::CycleOutcome outcome = poller->RunCycle();
  ASSERT_EQ(outcome.Result, bridge::CycleOutcome::Kind::Failed);
  EXPECT_EQ(outcome.Failure, bridge::LinkFailure::Malformed);
  EXPECT_NE(std::string(outcome.Detail).find("this looks like an S7 PLC: set Protocol=S7"), std::string::npos)
      << outcome.Detail;
}

TEST(ProtocolHints, NameTheProtocolsAsProtocolNamesThem) {
  EXPECT_NE(std::string(bridge::kLooksLikeS7Hint).find(std::string("Protocol=") + s7::kS7ProtocolName),
            std::string::npos);
  EXPECT_NE(std::string(bridge::kLooksLikeModbusHint).find(std::string("Protocol=") + bridge::kModbusProtocolName),
            std::string::npos);
}

TEST(ProtocolHints, TellTheHeadersApart) {
  struct Header {
    Bytes bytes;
    bool s7;
    bool modbus;
  };
  const Header headers[] = {
      {{0x03, 0x00, 0x00, 0x16, 0x11, 0xD0, 0x00}, true, false},  // a connection confirm
      {{0x03, 0x00, 0x00, 0x1B, 0x02, 0xF0, 0x80}, true, false},  // a data TPDU
      {{0x03, 0x00, 0x00, 0x0B, 0x06, 0x80, 0x00}, true, false},  // a disconnect request
      {{0x03, 0x00, 0x00, 0x16, 0x11, 0x33, 0x00}, false, false},  // no TPDU code
      {{0x03, 0x00, 0x00, 0x07, 0x09, 0xD0, 0x00}, false, false},  // a TPDU longer than its packet
      {{0x00, 0x01, 0x00, 0x00, 0x00, 0x05, 0x01}, false, true},  // a Modbus reply
      {{0x03, 0x00, 0x00, 0x00, 0x00, 0x03, 0x11}, false, true},  // a Modbus reply to the bytes of a request
  };
  for (const Header& h : headers) {
    EXPECT_EQ(bridge::LooksLikeS7Frame(h.bytes.data(), h.bytes.size()), h.s7) << int(h.bytes[5]);
    EXPECT_EQ(bridge::LooksLikeModbusFrame(h.bytes.data(), h.bytes.size()), h.modbus) << int(h.bytes[1]);
  }
}

TEST(IsoEnding, ReadsTheReasonOrCauseOnlyWhereTheTpduHasIt) {
  struct Frame {
    Bytes bytes;
    s7::Ending::Kind kind;
    bool coded;
    std::uint8_t code;
  };
  const Frame frames[] = {
      {Tpkt({0x06, 0x80, 0x00, 0x01, 0x00, 0x02, 0x85}), s7::Ending::Kind::Disconnect, true, 0x85},
      {Tpkt({0x05, 0x80, 0x00, 0x01, 0x00, 0x02, 0x85}), s7::Ending::Kind::Disconnect, false, 0},  // header ends before it
      {Tpkt({0x02, 0x80, 0x00}), s7::Ending::Kind::Disconnect, false, 0},
      {Tpkt({0x04, 0x70, 0x00, 0x01, 0x03}), s7::Ending::Kind::Error, true, 0x03},
      {Tpkt({0x02, 0xF0, 0x80}), s7::Ending::Kind::None, false, 0},
  };
  for (const Frame& f : frames) {
    const s7::Ending ending = s7::EndingOf(f.bytes.data(), f.bytes.size());
    EXPECT_EQ(ending.What, f.kind);
    EXPECT_EQ(ending.Coded, f.coded);
    if (f.coded) {
      EXPECT_EQ(ending.Code, f.code);
    }
  }
  EXPECT_STREQ(s7::DisconnectReasonText(s7::kReasonHeaderLengthInvalid), "header or parameter length invalid");
  EXPECT_EQ(s7::DisconnectReasonText(0x86), nullptr) << "not used by the standard";
  EXPECT_STREQ(s7::RejectCauseText(s7::kCauseParameterValue), "invalid parameter value");
  EXPECT_EQ(s7::RejectCauseText(0x04), nullptr);
}

}  // namespace

namespace {

// The joiner on its own, at a PDU length of 10 bytes.
TEST(PduJoiner, JoinsUpToThePduLengthAndNoFurther) {
  constexpr std::size_t kMost = 10;
  struct Case {
    const char* what;
    std::vector<Bytes> frames;
    bridge::FrameJoin last;
    std::size_t pduBytes;  // of the joined frame, when Whole
  };
  const Bytes five = {1, 2, 3, 4, 5};
  const Bytes six = {1, 2, 3, 4, 5, 6};
  auto part = [](const Bytes& payload, bool end) {
    Bytes tpdu = {0x02, 0xF0, static_cast<std::uint8_t>(end ? 0x80 : 0x00)};
    tpdu.insert(tpdu.end(), payload.begin(), payload.end());
    return Tpkt(tpdu);
  };
  const Case cases[] = {
      {"two parts up to the length", {part(five, false), part(five, true)}, bridge::FrameJoin::Whole, 10},
      {"one byte more", {part(five, false), part(six, true)}, bridge::FrameJoin::Malformed, 0},
      {"another TPDU while a unit is open", {part(five, false), Tpkt({0x02, 0xD0, 0x00})}, bridge::FrameJoin::Malformed, 0},
      {"a part of nothing, then the end", {part({}, false), part(five, true)}, bridge::FrameJoin::Whole, 5},
  };
  for (const Case& c : cases) {
    s7::PduJoiner joiner;
    bridge::FrameJoin join = bridge::FrameJoin::Whole;
    const std::uint8_t* frame = nullptr;
    std::size_t size = 0;
    for (std::size_t k = 0; k < c.frames.size(); ++k) {
      frame = c.frames[k].data();
      size = c.frames[k].size();
      join = joiner.Take(frame, size, kMost);
      if (k + 1 < c.frames.size()) {
        EXPECT_EQ(join, bridge::FrameJoin::Part) << c.what;
      }
    }
    EXPECT_EQ(join, c.last) << c.what;
    if (join != bridge::FrameJoin::Whole) continue;
    s7::Payload payload;
    ASSERT_TRUE(s7::UnwrapPdu(frame, size, payload)) << c.what;
    EXPECT_EQ(payload.Bytes, c.pduBytes) << c.what;
    EXPECT_EQ(payload.Pdu[payload.Bytes - 1], 5) << c.what;
  }
  // A whole data TPDU with no unit open is handed on as it came.
  s7::PduJoiner joiner;
  const Bytes whole = part(five, true);
  const std::uint8_t* frame = whole.data();
  std::size_t size = whole.size();
  EXPECT_EQ(joiner.Take(frame, size, kMost), bridge::FrameJoin::Whole);
  EXPECT_EQ(frame, whole.data());
}

}  // namespace
