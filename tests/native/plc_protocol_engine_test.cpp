// The engine's side of the PlcProtocol interface with a protocol that has a
// handshake and grants a window, as S7 does: a made-up protocol whose
// frames are [size, id high, id low, kind, payload], against a peer that
// echoes every frame. What the engine must keep to: the handshake's frames
// first and in order, a fresh Reset() for every connection, never more
// requests outstanding than the peer granted, a refused handshake dropping
// the connection, the connection told as made only once the handshake
// is accepted, and the protocol's farewell sent when the poller ends a
// connection on its own, never after a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

#include "bridge_settings.h"
#include "plc_poller.h"

namespace mb = ostrel::bridge;

namespace {

constexpr std::uint8_t kHandshakeKind = 0x10;
constexpr std::uint8_t kRequestKind = 0x20;
constexpr std::uint8_t kFarewellKind = 0x30;
constexpr std::size_t kRequests = 5;
constexpr std::size_t kGranted = 2;

class HandshakeProtocol final : public mb::PlcProtocol {
 public:
  bool refuseHandshake = false;
  bool refuseReplies = false;
  // The handshake's last step asks for a new connection on this many
  // connections in a row, from the next one on.
  int restartsWanted = 0;
  int resets = 0;
  mb::RequestId farewellId = 0;

  const char* Name() const noexcept override { return "test"; }
  std::uint16_t DefaultPort() const noexcept override { return 1; }
  void ReadPlcKeys(mb::SectionKeys&) override {}
  bool AddArea(mb::SectionKeys&, mb::AreaPlacement&, std::string&) override { return false; }
  void DropLastArea() override {}
  std::string Describe() const override { return "test"; }
  std::string DescribeArea(std::size_t area) const override { return "area " + std::to_string(area); }

  void Reset() override {
    ++resets;
    granted_ = 1;
  }
  std::size_t HandshakeSteps() const noexcept override { return 2; }
  std::size_t EncodeHandshake(std::size_t step, std::uint8_t* frame) override {
    return Frame(frame, 0, static_cast<std::uint8_t>(kHandshakeKind + step), 0);
  }
  bool TakeHandshakeReply(std::size_t step, const std::uint8_t* frame, std::size_t size) override {
    restarts_ = false;
    if (refuseHandshake || size != 5 || frame[3] != kHandshakeKind + step) return false;
    if (step == 1 && restartsWanted > 0) {
      --restartsWanted;
      restarts_ = true;
      return false;
    }
    if (step == 1) granted_ = kGranted;
    return true;
  }
  bool HandshakeRestarts() const noexcept override { return restarts_; }
  std::size_t PeerMaxInFlight() const noexcept override { return granted_; }
  std::size_t EncodeFarewell(mb::RequestId id, std::uint8_t* frame) override {
    farewellId = id;
    return Frame(frame, id, kFarewellKind, 0);
  }
  std::size_t RequestCount() const noexcept override { return kRequests; }
  std::size_t EncodeRequest(std::size_t request, mb::RequestId id, std::uint8_t* frame) override {
    return Frame(frame, id, kRequestKind, static_cast<std::uint8_t>(request));
  }
  std::size_t HeaderBytes() const noexcept override { return 1; }
  std::size_t FrameBytes(const std::uint8_t* header) const noexcept override { return header[0]; }
  bool ReplyId(const std::uint8_t* frame, std::size_t size, mb::RequestId& id) const noexcept override {
    if (size < 3) return false;
    id = static_cast<std::uint16_t>(frame[1] << 8 | frame[2]);
    return true;
  }
  mb::ReplyResult TakeReply(std::size_t request, const std::uint8_t* frame, std::size_t size,
                            std::uint8_t* image) noexcept override {
    mb::ReplyResult result;
    if (refuseReplies || size != 5 || frame[3] != kRequestKind || frame[4] != request) return result;
    image[request] = static_cast<std::uint8_t>(0xA0 + request);
    result.Sound = true;
    result.Answers = 1;
    answer_.Area = static_cast<std::uint16_t>(request);
    result.Answer = &answer_;
    return result;
  }

 private:
  mb::AreaAnswer answer_;
  static std::size_t Frame(std::uint8_t* frame, mb::RequestId id, std::uint8_t kind, std::uint8_t payload) {
    const std::uint8_t bytes[] = {5, static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id), kind, payload};
    std::copy(std::begin(bytes), std::end(bytes), frame);
    return sizeof bytes;
  }
  std::size_t granted_ = 1;
  bool restarts_ = false;
};

// Echoes every frame it is sent, once the poller waits for a reply.
class EchoPeer final : public mb::PlcTransport {
 public:
  std::vector<std::uint8_t> kinds;  // of the frames sent, in order
  std::size_t mostOutstanding = 0;
  int opens = 0;
  // A stop asked for as the frame of this number is sent (taken in part),
  // or as the poller next waits for a reply; -1: none.
  int stopAtSend = -1;
  bool stopAtReceive = false;

  mb::Ticks Now() const override { return now_; }
  bool IsOpen() const override { return open_; }
  mb::OpenOutcome Open(mb::Ticks) override {
    ++opens;
    open_ = true;
    return mb::OpenOutcome::Done;
  }
  void Close() override {
    open_ = false;
    echo_.clear();
    outstanding_ = 0;
  }
  mb::IoOutcome Send(const std::uint8_t* bytes, std::size_t size, mb::Ticks) override {
    if (static_cast<int>(kinds.size()) == stopAtSend) {
      stopAtSend = -1;
      kinds.push_back(bytes[3]);
      return mb::IoOutcome::Stopped;
    }
    kinds.push_back(bytes[3]);
    echo_.insert(echo_.end(), bytes, bytes + size);
    if (bytes[3] == kRequestKind) mostOutstanding = std::max(mostOutstanding, ++outstanding_);
    return mb::IoOutcome::Done;
  }
  mb::Received Receive(std::uint8_t* into, std::size_t size, mb::Ticks deadline) override {
    mb::Received received;
    if (stopAtReceive) {
      stopAtReceive = false;
      received.Outcome = mb::IoOutcome::Stopped;
      return received;
    }
    if (echo_.empty()) {
      now_ = deadline;
      received.Outcome = mb::IoOutcome::TimedOut;
      return received;
    }
    // One frame at a time, so that the window shows.
    const std::size_t n = std::min<std::size_t>(size, echo_.front());
    std::copy_n(echo_.begin(), n, into);
    if (n == 5 && into[3] == kRequestKind) --outstanding_;
    echo_.erase(echo_.begin(), echo_.begin() + static_cast<long>(n));
    received.Outcome = mb::IoOutcome::Done;
    received.Bytes = n;
    return received;
  }
  bool Pause(mb::Ticks until) override {
    now_ = std::max(now_, until);
    return true;
  }
  bool StopWanted() const override { return false; }

 private:
  bool open_ = false;
  mb::Ticks now_ = 1000;
  std::size_t outstanding_ = 0;
  std::deque<std::uint8_t> echo_;
};

// Notes how many frames had gone out when the poller told of its connection.
class ConnectWatcher final : public mb::PollWatcher {
 public:
  explicit ConnectWatcher(const EchoPeer& peer) : peer_(peer) {}
  std::vector<std::size_t> framesSentAtConnect;
  void Connected() override { framesSentAtConnect.push_back(peer_.kinds.size()); }

 private:
  const EchoPeer& peer_;
};

class ProtocolEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = std::make_unique<HandshakeProtocol>();
    protocol = made.get();
    plc.Protocol = std::move(made);
    plc.MaxInFlight = 16;
    plc.TimeoutMs = 100;
    for (std::uint32_t k = 0; k < kRequests; ++k) plc.Areas.push_back(mb::PlcArea{{k, 1}, static_cast<int>(k + 1)});
    poller->Configure(plc);
    poller->BeginRun();
  }

  mb::PlcSettings plc;
  HandshakeProtocol* protocol = nullptr;
  EchoPeer peer;
  std::unique_ptr<mb::ImageHandoff> handoff = std::make_unique<mb::ImageHandoff>();
  std::unique_ptr<mb::PlcPoller> poller = std::make_unique<mb::PlcPoller>(peer, *handoff);
};

TEST_F(ProtocolEngine, TheHandshakeComesFirstAndTheWindowIsThePeersGrant) {
  ASSERT_EQ(poller->RunCycle().Result, mb::CycleOutcome::Kind::Complete);
  ASSERT_GE(peer.kinds.size(), 2u);
  EXPECT_EQ(peer.kinds[0], kHandshakeKind);
  EXPECT_EQ(peer.kinds[1], kHandshakeKind + 1);
  EXPECT_EQ(peer.kinds.size(), 2 + kRequests);
  EXPECT_EQ(peer.mostOutstanding, kGranted) << "MaxInFlight=16, but the peer granted two";
  const mb::ImageSlot& slot = handoff->Latest();
  for (std::size_t k = 0; k < kRequests; ++k) EXPECT_EQ(slot.Image[k], 0xA0 + k);
  EXPECT_EQ(protocol->resets, 1);
  ASSERT_EQ(poller->RunCycle().Result, mb::CycleOutcome::Kind::Complete);
  EXPECT_EQ(peer.kinds.size(), 2 + 2 * kRequests) << "no second handshake on a live connection";
}

TEST_F(ProtocolEngine, ARefusedHandshakeDropsTheConnectionAndANewOneBeginsAfresh) {
  ConnectWatcher watcher(peer);
  poller->Watch(&watcher);
  protocol->refuseHandshake = true;
  const mb::CycleOutcome refused = poller->RunCycle();
  EXPECT_EQ(refused.Result, mb::CycleOutcome::Kind::Failed);
  EXPECT_EQ(refused.Failure, mb::LinkFailure::Malformed);
  EXPECT_FALSE(peer.IsOpen());
  EXPECT_FALSE(refused.Connected) << "a PLC that refuses the handshake was never connected";
  EXPECT_TRUE(watcher.framesSentAtConnect.empty());
  protocol->refuseHandshake = false;
  peer.Pause(poller->RetryAt());
  ASSERT_EQ(poller->RunCycle().Result, mb::CycleOutcome::Kind::Complete);
  EXPECT_EQ(peer.opens, 2);
  EXPECT_EQ(protocol->resets, 2) << "Reset before every connection";
  // The refused attempt sent its first step, the second both.
  const std::vector<std::size_t> atConnect = {1u + 2u};
  EXPECT_EQ(watcher.framesSentAtConnect, atConnect) << "told after both handshakes' frames, before any request";
}

// A handshake that asks for a connection of its own for the rest (as OPC
// UA's discovery of the server's certificate does) gets it at once, in the
// same cycle, after a farewell and with no failure counted; asked twice in
// a row, it has failed, so that a protocol cannot loop.
TEST_F(ProtocolEngine, AHandshakeThatAsksForANewConnectionGetsOneAtOnceButNotTwiceInARow) {
  ConnectWatcher watcher(peer);
  poller->Watch(&watcher);
  protocol->restartsWanted = 1;
  const mb::CycleOutcome restarted = poller->RunCycle();
  ASSERT_EQ(restarted.Result, mb::CycleOutcome::Kind::Complete) << restarted.Detail;
  EXPECT_TRUE(restarted.Connected);
  EXPECT_EQ(peer.opens, 2);
  EXPECT_EQ(protocol->resets, 2);
  const std::vector<std::uint8_t> firstFrames = {kHandshakeKind, kHandshakeKind + 1, kFarewellKind, kHandshakeKind,
                                                 kHandshakeKind + 1};
  ASSERT_GE(peer.kinds.size(), firstFrames.size());
  EXPECT_TRUE(std::equal(firstFrames.begin(), firstFrames.end(), peer.kinds.begin()))
      << "the first connection ends with the farewell, the second shakes hands anew";
  EXPECT_EQ(watcher.framesSentAtConnect.size(), 1u) << "connected once, on the second connection";
  EXPECT_EQ(handoff->Latest().Status.Failures, 0u);
  EXPECT_EQ(poller->Totals().Cycles, 1u);

  poller->BeginRun();
  protocol->restartsWanted = 2;
  const int opensBefore = peer.opens;
  const mb::CycleOutcome looping = poller->RunCycle();
  EXPECT_EQ(looping.Result, mb::CycleOutcome::Kind::Failed);
  EXPECT_EQ(looping.Failure, mb::LinkFailure::Malformed);
  EXPECT_STREQ(looping.Detail, "the handshake asked for a new connection twice in a row");
  EXPECT_FALSE(looping.Connected);
  EXPECT_EQ(peer.opens, opensBefore + 2) << "one new connection, not more";
  EXPECT_EQ(handoff->Latest().Status.Failures, 1u);
  EXPECT_GT(poller->RetryAt(), peer.Now()) << "the next try waits for the backoff";
}

}  // namespace

// How a connection ends, and whether the protocol's farewell goes out first.
struct Ending {
  const char* name;
  void (*end)(mb::PlcPoller& poller, EchoPeer& peer, HandshakeProtocol& protocol);
  bool farewell;
};

const Ending kEndings[] = {
    {"a stop between cycles", [](mb::PlcPoller& poller, EchoPeer&, HandshakeProtocol&) { poller.EndConnection(); },
     true},
    {"a new run", [](mb::PlcPoller& poller, EchoPeer&, HandshakeProtocol&) { poller.BeginRun(); }, true},
    {"a stop while a reply is awaited",
     [](mb::PlcPoller& poller, EchoPeer& peer, HandshakeProtocol&) {
       peer.stopAtReceive = true;
       EXPECT_EQ(poller.RunCycle().Result, mb::CycleOutcome::Kind::Stopped);
     },
     true},
    {"a stop as a request was taken in part",
     [](mb::PlcPoller& poller, EchoPeer& peer, HandshakeProtocol&) {
       peer.stopAtSend = static_cast<int>(peer.kinds.size());
       EXPECT_EQ(poller.RunCycle().Result, mb::CycleOutcome::Kind::Stopped);
     },
     false},
    {"a reply that does not answer its request",
     [](mb::PlcPoller& poller, EchoPeer&, HandshakeProtocol& protocol) {
       protocol.refuseReplies = true;
       EXPECT_EQ(poller.RunCycle().Result, mb::CycleOutcome::Kind::Failed);
       poller.EndConnection();
     },
     false},
};

TEST_F(ProtocolEngine, TheFarewellGoesOutWhenThePollerEndsTheConnectionAndNeverAfterAFailure) {
  for (const Ending& ending : kEndings) {
    SCOPED_TRACE(ending.name);
    protocol->refuseReplies = false;
    poller->BeginRun();
    peer.kinds.clear();
    ASSERT_EQ(poller->RunCycle().Result, mb::CycleOutcome::Kind::Complete);
    ASSERT_TRUE(peer.IsOpen());
    ending.end(*poller, peer, *protocol);
    EXPECT_FALSE(peer.IsOpen());
    const auto farewells = std::count(peer.kinds.begin(), peer.kinds.end(), kFarewellKind);
    EXPECT_EQ(farewells, ending.farewell ? 1 : 0);
    if (ending.farewell) {
      EXPECT_EQ(peer.kinds.back(), kFarewellKind) << "the farewell is the connection's last frame";
    }
    // Closed already: a second end says nothing more.
    poller->EndConnection();
    EXPECT_EQ(std::count(peer.kinds.begin(), peer.kinds.end(), kFarewellKind), farewells);
  }
}

TEST_F(ProtocolEngine, TheFarewellTakesAnIdOfItsOwn) {
  ASSERT_EQ(poller->RunCycle().Result, mb::CycleOutcome::Kind::Complete);
  poller->EndConnection();
  // The requests took ids 1..kRequests; the farewell the next.
  EXPECT_EQ(protocol->farewellId, kRequests + 1);
  ASSERT_EQ(poller->RunCycle().Result, mb::CycleOutcome::Kind::Complete);
}
