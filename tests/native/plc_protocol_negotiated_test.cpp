// The engine's side of the PlcProtocol interface with a protocol that
// negotiates its frames and keeps a connection alive between cycles, as
// OPC UA does: frames of up to 64 KiB and units joined from many of them
// (in the handshake too), ids of 32 bits that wrap, replies answering a
// thousand parts of several areas, refusals kept to the part refused, and
// an upkeep exchange before a cycle's requests. A made-up protocol whose
// frames are [size u32, final u8, body] and whose unit is the bodies of its
// frames joined, [id u32, kind u8, payload], against a peer on a scripted
// clock that answers each unit it is sent in frames of the size a case sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bridge_settings.h"
#include "plc_poller.h"

namespace mb = ostrel::bridge;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kFrameHeader = 5;  // size, final
constexpr std::size_t kUnitHeader = 5;   // id, kind
// The longest frame: a 64 KiB body and its header.
constexpr std::size_t kCapacity = 64 * 1024 + kFrameHeader;
// The longest frame before the handshake grants more.
constexpr std::size_t kHelloLimit = 8 * 1024;
constexpr std::size_t kLongestUnit = 1024 * 1024;

enum Kind : std::uint8_t { kHello = 1, kOpen = 2, kRead = 3, kRenew = 4 };

// 1000 nodes of one byte each, node n at image byte n, in four areas read
// by two requests; each node's answer is its status, its value and filler,
// so that a reply is a unit of two frames at the longest.
constexpr std::size_t kNodes = 1000;
constexpr std::size_t kAreas = 4;
constexpr std::size_t kNodesPerArea = kNodes / kAreas;
constexpr std::size_t kNodesPerRequest = 500;
constexpr std::size_t kRequests = kNodes / kNodesPerRequest;
constexpr std::size_t kAnswerBytes = 256;
constexpr std::size_t kReadReplyBytes = kUnitHeader + 2 + kNodesPerRequest * kAnswerBytes;
// The handshake's replies: the first fits three frames of the hello limit,
// the second takes two of the longest.
constexpr std::size_t kHelloReplyBytes = 20000;
constexpr std::size_t kOpenReplyBytes = 100000;
constexpr std::size_t kRenewReplyBytes = 70000;
constexpr std::uint32_t kTimeoutMs = 100;

void PutU32(std::uint8_t* at, std::uint32_t value) {
  for (int k = 0; k < 4; ++k) at[k] = static_cast<std::uint8_t>(value >> (24 - 8 * k));
}
std::uint32_t U32At(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) << 24 | static_cast<std::uint32_t>(at[1]) << 16 |
         static_cast<std::uint32_t>(at[2]) << 8 | at[3];
}

std::uint8_t ValueOf(std::size_t node, std::uint8_t base) { return static_cast<std::uint8_t>(node ^ base); }
std::size_t AreaOf(std::size_t node) { return node / kNodesPerArea; }

struct Unit {
  mb::RequestId Id = 0;
  std::uint8_t Kind = 0;
  Bytes Payload;
};

// A unit of size bytes in all whose payload is a pattern the protocol checks.
Unit Patterned(mb::RequestId id, std::uint8_t kind, std::size_t size) {
  Unit unit{id, kind, Bytes(size - kUnitHeader)};
  for (std::size_t k = 0; k < unit.Payload.size(); ++k) unit.Payload[k] = static_cast<std::uint8_t>(k * 7);
  return unit;
}

bool IsPatterned(const std::uint8_t* payload, std::size_t size) {
  for (std::size_t k = 0; k < size; ++k) {
    if (payload[k] != static_cast<std::uint8_t>(k * 7)) return false;
  }
  return true;
}

// The unit in frames of at most bodyPerFrame body bytes each.
Bytes Framed(const Unit& unit, std::size_t bodyPerFrame) {
  Bytes body(kUnitHeader);
  PutU32(body.data(), unit.Id);
  body[4] = unit.Kind;
  body.insert(body.end(), unit.Payload.begin(), unit.Payload.end());
  Bytes frames;
  for (std::size_t at = 0; at < body.size(); at += bodyPerFrame) {
    const std::size_t part = std::min(bodyPerFrame, body.size() - at);
    std::uint8_t header[kFrameHeader] = {};
    PutU32(header, static_cast<std::uint32_t>(kFrameHeader + part));
    header[4] = at + part == body.size() ? 1 : 0;
    frames.insert(frames.end(), header, header + kFrameHeader);
    frames.insert(frames.end(), body.begin() + static_cast<long>(at), body.begin() + static_cast<long>(at + part));
  }
  return frames;
}

class NegotiatingProtocol final : public mb::PlcProtocol {
 public:
  mb::RequestId lastRequestId = 0xFFFFFFFF;
  bool keepsWholeArea = false;
  bool refuseRenewal = false;
  // The cycles of a connection (0: its first) before which a renewal is due.
  std::set<std::size_t> renewBefore;
  int handshakeReplies = 0;
  int renewals = 0;
  std::vector<mb::Ticks> upkeepAsked;  // the clock at every EncodeUpkeep
  std::vector<mb::RequestId> renewalIds;

  const char* Name() const noexcept override { return "negotiating"; }
  std::uint16_t DefaultPort() const noexcept override { return 1; }
  void ReadPlcKeys(mb::SectionKeys&) override {}
  bool AddArea(mb::SectionKeys&, mb::AreaPlacement&, std::string&) override { return false; }
  void DropLastArea() override {}
  std::string Describe() const override { return "negotiating"; }
  std::string DescribeArea(std::size_t area) const override { return "area " + std::to_string(area); }

  std::size_t FrameCapacity() const noexcept override { return kCapacity; }
  mb::RequestId LastRequestId() const noexcept override { return lastRequestId; }
  bool RefusalKeepsWholeArea() const noexcept override { return keepsWholeArea; }

  void Reset() override {
    granted_ = kHelloLimit;
    joining_.clear();
    cycleOnConnection_ = 0;
  }
  std::size_t HandshakeSteps() const noexcept override { return 2; }
  std::size_t EncodeHandshake(std::size_t step, std::uint8_t* frame) override {
    return Encode(frame, 0, static_cast<std::uint8_t>(kHello + step), nullptr, 0);
  }
  bool TakeHandshakeReply(std::size_t step, const std::uint8_t* unit, std::size_t size) override {
    const std::size_t expected = step == 0 ? kHelloReplyBytes : kOpenReplyBytes;
    if (size != expected || unit[4] != kHello + step || !IsPatterned(unit + kUnitHeader, size - kUnitHeader))
      return false;
    if (step == 0) granted_ = kCapacity;
    ++handshakeReplies;
    return true;
  }
  std::size_t PeerMaxInFlight() const noexcept override { return mb::kMaxInFlight; }

  std::size_t EncodeUpkeep(mb::Ticks now, mb::RequestId id, std::uint8_t* frame) override {
    upkeepAsked.push_back(now);
    if (renewBefore.count(cycleOnConnection_++) == 0) return 0;
    renewalIds.push_back(id);
    return Encode(frame, id, kRenew, nullptr, 0);
  }
  bool TakeUpkeepReply(const std::uint8_t* unit, std::size_t size) noexcept override {
    if (refuseRenewal || size != kRenewReplyBytes || unit[4] != kRenew) {
      diagnosis_ = "the renewal was refused";
      return false;
    }
    ++renewals;
    return true;
  }

  std::size_t RequestCount() const noexcept override { return kRequests; }
  std::size_t EncodeRequest(std::size_t request, mb::RequestId id, std::uint8_t* frame) override {
    const std::uint8_t which[2] = {0, static_cast<std::uint8_t>(request)};
    return Encode(frame, id, kRead, which, sizeof which);
  }

  std::size_t HeaderBytes() const noexcept override { return kFrameHeader; }
  std::size_t FrameBytes(const std::uint8_t* header) const noexcept override {
    const std::size_t size = U32At(header);
    return size <= granted_ ? size : 0;
  }
  mb::FrameJoin JoinFrame(const std::uint8_t*& frame, std::size_t& size) noexcept override {
    const std::size_t body = size - kFrameHeader;
    if (joining_.size() + body > kLongestUnit) return mb::FrameJoin::Malformed;
    joining_.insert(joining_.end(), frame + kFrameHeader, frame + size);
    if (frame[4] == 0) return mb::FrameJoin::Part;
    unit_.swap(joining_);
    joining_.clear();
    frame = unit_.data();
    size = unit_.size();
    return mb::FrameJoin::Whole;
  }
  bool ReplyId(const std::uint8_t* unit, std::size_t size, mb::RequestId& id) const noexcept override {
    if (size < kUnitHeader) return false;
    id = U32At(unit);
    return true;
  }
  mb::ReplyResult TakeReply(std::size_t request, const std::uint8_t* unit, std::size_t size,
                            std::uint8_t* image) noexcept override {
    mb::ReplyResult result;
    if (size != kReadReplyBytes || unit[4] != kRead || unit[kUnitHeader + 1] != request) return result;
    const std::uint8_t* answer = unit + kUnitHeader + 2;
    for (std::size_t k = 0; k < kNodesPerRequest; ++k, answer += kAnswerBytes) {
      const std::size_t node = request * kNodesPerRequest + k;
      if (answer[0] == 0) image[node] = answer[1];
      answers_[k] = mb::AreaAnswer{static_cast<std::uint16_t>(AreaOf(node)), answer[0]};
    }
    result.Sound = true;
    result.Answers = kNodesPerRequest;
    result.Answer = answers_;
    return result;
  }
  const char* TakeDiagnosis() noexcept override {
    const char* words = diagnosis_;
    diagnosis_ = nullptr;
    return words;
  }

 private:
  static std::size_t Encode(std::uint8_t* frame, mb::RequestId id, std::uint8_t kind, const std::uint8_t* payload,
                            std::size_t size) {
    PutU32(frame, static_cast<std::uint32_t>(kFrameHeader + kUnitHeader + size));
    frame[4] = 1;
    PutU32(frame + kFrameHeader, id);
    frame[kFrameHeader + 4] = kind;
    if (size > 0) std::memcpy(frame + kFrameHeader + kUnitHeader, payload, size);
    return kFrameHeader + kUnitHeader + size;
  }

  std::size_t granted_ = kHelloLimit;
  std::size_t cycleOnConnection_ = 0;
  Bytes joining_;
  Bytes unit_;
  mb::AreaAnswer answers_[kNodesPerRequest] = {};
  const char* diagnosis_ = nullptr;
};

// Answers every unit it is sent with the units answer makes of it, each
// delayMs after the send, in frames of bodyPerFrame (the hello's reply in
// frames of helloBodyPerFrame), pieceSize bytes per receive at most.
class NegotiatingPeer final : public mb::PlcTransport {
 public:
  std::function<std::vector<Unit>(const Unit&)> answer;
  std::size_t bodyPerFrame = kCapacity - kFrameHeader;
  std::size_t helloBodyPerFrame = kHelloLimit - kFrameHeader;
  std::size_t pieceSize = 1 << 20;
  mb::Ticks delayMs = 0;
  std::vector<Unit> sent;
  std::vector<mb::Ticks> receiveDeadlines;
  int opens = 0;
  int closes = 0;

  std::vector<std::uint8_t> KindsSent() const {
    std::vector<std::uint8_t> kinds;
    for (const Unit& unit : sent) kinds.push_back(unit.Kind);
    return kinds;
  }
  std::vector<mb::RequestId> IdsSent(std::uint8_t kind) const {
    std::vector<mb::RequestId> ids;
    for (const Unit& unit : sent) {
      if (unit.Kind == kind) ids.push_back(unit.Id);
    }
    return ids;
  }

  mb::Ticks Now() const override { return now_; }
  bool IsOpen() const override { return open_; }
  mb::OpenOutcome Open(mb::Ticks) override {
    ++opens;
    open_ = true;
    return mb::OpenOutcome::Done;
  }
  void Close() override {
    if (open_) ++closes;
    open_ = false;
    pending_.clear();
  }
  mb::IoOutcome Send(const std::uint8_t* bytes, std::size_t size, mb::Ticks) override {
    // The protocol's own frames are units of one frame each.
    Unit unit{U32At(bytes + kFrameHeader), bytes[kFrameHeader + 4],
              Bytes(bytes + kFrameHeader + kUnitHeader, bytes + size)};
    sent.push_back(unit);
    for (const Unit& reply : answer(unit)) {
      const std::size_t body = reply.Kind == kHello ? helloBodyPerFrame : bodyPerFrame;
      pending_.push_back(Pending{now_ + delayMs, Framed(reply, body), 0});
    }
    return mb::IoOutcome::Done;
  }
  mb::Received Receive(std::uint8_t* into, std::size_t size, mb::Ticks deadline) override {
    receiveDeadlines.push_back(deadline);
    mb::Received received;
    if (pending_.empty() || pending_.front().ReadyAt > deadline) {
      now_ = std::max(now_, deadline);
      received.Outcome = mb::IoOutcome::TimedOut;
      return received;
    }
    Pending& next = pending_.front();
    now_ = std::max(now_, next.ReadyAt);
    const std::size_t n = std::min({size, pieceSize, next.Data.size() - next.At});
    std::memcpy(into, next.Data.data() + next.At, n);
    next.At += n;
    if (next.At == next.Data.size()) pending_.pop_front();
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
  struct Pending {
    mb::Ticks ReadyAt = 0;
    Bytes Data;
    std::size_t At = 0;
  };
  bool open_ = false;
  mb::Ticks now_ = 1000;
  std::deque<Pending> pending_;
};

// The reply to read request, every node's value over base, the nodes in
// refused answered with their codes instead.
Unit ReadReply(mb::RequestId id, std::size_t request, std::uint8_t base,
               const std::map<std::size_t, std::uint8_t>& refused) {
  Unit unit{id, kRead, Bytes(kReadReplyBytes - kUnitHeader)};
  unit.Payload[1] = static_cast<std::uint8_t>(request);
  for (std::size_t k = 0; k < kNodesPerRequest; ++k) {
    const std::size_t node = request * kNodesPerRequest + k;
    std::uint8_t* answer = unit.Payload.data() + 2 + k * kAnswerBytes;
    const auto code = refused.find(node);
    answer[0] = code != refused.end() ? code->second : 0;
    answer[1] = ValueOf(node, base);
  }
  return unit;
}

class NegotiatedEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = std::make_unique<NegotiatingProtocol>();
    protocol = made.get();
    plc.Protocol = std::move(made);
    plc.MaxInFlight = 4;
    plc.TimeoutMs = kTimeoutMs;
    const auto areaBytes = static_cast<std::uint32_t>(kNodesPerArea);
    for (std::uint32_t k = 0; k < kAreas; ++k)
      plc.Areas.push_back(mb::PlcArea{{k * areaBytes, areaBytes}, static_cast<int>(k + 1)});
    peer.answer = [this](const Unit& unit) { return Answer(unit); };
  }
  // After the case has set the protocol up: the poller sizes its buffers by it.
  void Begin() {
    poller->Configure(plc);
    poller->BeginRun();
  }

  // What a sound peer says to each unit; extra comes after a read's reply.
  std::vector<Unit> Answer(const Unit& unit) {
    switch (unit.Kind) {
      case kHello: return {Patterned(0, kHello, kHelloReplyBytes)};
      case kOpen: return {Patterned(0, kOpen, kOpenReplyBytes)};
      case kRenew:
        if (renewalSilent) return {};
        return {Patterned(renewalAnsweredAs.value_or(unit.Id), kRenew, kRenewReplyBytes)};
      case kRead: {
        std::vector<Unit> units = beforeRead(unit);
        units.push_back(ReadReply(unit.Id, unit.Payload[1], base, refused));
        return units;
      }
      default: return {};
    }
  }

  void ExpectImage(const std::function<std::uint8_t(std::size_t)>& expected) {
    const std::uint8_t* image = handoff->Latest().Image;
    for (std::size_t node = 0; node < kNodes; ++node) ASSERT_EQ(image[node], expected(node)) << "node " << node;
  }
  void ExpectAllValuesOver(std::uint8_t over) {
    ExpectImage([over](std::size_t node) { return ValueOf(node, over); });
  }

  std::uint8_t base = 0;
  std::map<std::size_t, std::uint8_t> refused;
  bool renewalSilent = false;
  // An id other than the renewal's own for its reply.
  struct OptionalId {
    bool Set = false;
    mb::RequestId Id = 0;
    mb::RequestId value_or(mb::RequestId other) const { return Set ? Id : other; }
  } renewalAnsweredAs;
  // Units the peer sends before a read's reply (a duplicate, a stranger).
  std::function<std::vector<Unit>(const Unit&)> beforeRead = [](const Unit&) { return std::vector<Unit>{}; };

  mb::PlcSettings plc;
  NegotiatingProtocol* protocol = nullptr;
  NegotiatingPeer peer;
  std::unique_ptr<mb::ImageHandoff> handoff = std::make_unique<mb::ImageHandoff>();
  std::unique_ptr<mb::PlcPoller> poller = std::make_unique<mb::PlcPoller>(peer, *handoff);
};

// --- Frames as long as the protocol negotiates, units of many frames ---

struct DeliveryCase {
  const char* name;
  std::size_t bodyPerFrame;
  std::size_t helloBodyPerFrame;
  std::size_t pieceSize;
};

void PrintTo(const DeliveryCase& c, std::ostream* os) { *os << c.name; }

class FramesAsNegotiated : public NegotiatedEngine, public ::testing::WithParamInterface<DeliveryCase> {};

// The handshake's replies and the reads' come in many frames, some of the
// longest the protocol takes (before and after its grant), and in pieces
// that cut frames anywhere: every unit arrives whole.
TEST_P(FramesAsNegotiated, EveryUnitArrivesWholeFromItsFrames) {
  const DeliveryCase& c = GetParam();
  peer.bodyPerFrame = c.bodyPerFrame;
  peer.helloBodyPerFrame = c.helloBodyPerFrame;
  peer.pieceSize = c.pieceSize;
  Begin();
  for (std::uint8_t cycleBase : {0x00, 0x80}) {
    base = cycleBase;
    const mb::CycleOutcome outcome = poller->RunCycle();
    ASSERT_EQ(outcome.Result, mb::CycleOutcome::Kind::Complete) << outcome.Detail;
    ExpectAllValuesOver(cycleBase);
  }
  EXPECT_EQ(protocol->handshakeReplies, 2);
  const std::vector<std::uint8_t> kinds = {kHello, kOpen, kRead, kRead, kRead, kRead};
  EXPECT_EQ(peer.KindsSent(), kinds);
  EXPECT_EQ(peer.closes, 0);
  EXPECT_EQ(handoff->Latest().Status.State, mb::LinkState::Current);
}

const DeliveryCase kDeliveryCases[] = {
    {"LongestFramesManyInOneReceive", kCapacity - kFrameHeader, kHelloLimit - kFrameHeader, 1 << 20},
    {"LongestFramesInOddPieces", kCapacity - kFrameHeader, kHelloLimit - kFrameHeader, 4099},
    {"ManySmallFrames", 1000, 1000, 1 << 20},
    {"SmallFramesInSmallerPieces", 333, 333, 100},
};

INSTANTIATE_TEST_SUITE_P(NegotiatedEngine, FramesAsNegotiated, ::testing::ValuesIn(kDeliveryCases),
                         [](const ::testing::TestParamInfo<DeliveryCase>& info) { return info.param.name; });

struct OverlongCase {
  const char* name;
  std::size_t helloBodyPerFrame;
  std::size_t openReplyBytes;
  int handshakeReplies;
};

void PrintTo(const OverlongCase& c, std::ostream* os) { *os << c.name; }

class Overlong : public NegotiatedEngine, public ::testing::WithParamInterface<OverlongCase> {};

// A frame longer than the protocol takes at that moment, or a unit longer
// than it joins, drops the stream: the protocol's own limit, not a fixed
// one, is what counts.
TEST_P(Overlong, AFrameOrUnitBeyondWhatTheProtocolTakesNowDropsTheStream) {
  const OverlongCase& c = GetParam();
  peer.helloBodyPerFrame = c.helloBodyPerFrame;
  peer.answer = [this, &c](const Unit& unit) {
    if (unit.Kind == kOpen) return std::vector<Unit>{Patterned(0, kOpen, c.openReplyBytes)};
    return Answer(unit);
  };
  Begin();
  const mb::CycleOutcome outcome = poller->RunCycle();
  EXPECT_EQ(outcome.Result, mb::CycleOutcome::Kind::Failed);
  EXPECT_EQ(outcome.Failure, mb::LinkFailure::Malformed);
  EXPECT_FALSE(outcome.Connected);
  EXPECT_FALSE(peer.IsOpen());
  EXPECT_EQ(protocol->handshakeReplies, c.handshakeReplies);
  EXPECT_TRUE(peer.IdsSent(kRead).empty());
}

const OverlongCase kOverlongCases[] = {
    {"AFrameBeyondTheHelloLimit", kHelloLimit - kFrameHeader + 1, kOpenReplyBytes, 0},
    {"AUnitBeyondTheLongestJoined", kHelloLimit - kFrameHeader, kLongestUnit + 1, 1},
};

INSTANTIATE_TEST_SUITE_P(NegotiatedEngine, Overlong, ::testing::ValuesIn(kOverlongCases),
                         [](const ::testing::TestParamInfo<OverlongCase>& info) { return info.param.name; });

// --- Request ids within the protocol's width ---

struct IdCase {
  const char* name;
  mb::RequestId lastRequestId;
  // The id of a unit the peer sends before the reply to the id 0, counted
  // back from the last id (1: the request just before the wrap, a duplicate).
  mb::RequestId injectedBack;
  bool dropped;  // a duplicate, dropped; else nothing asked for it
};

void PrintTo(const IdCase& c, std::ostream* os) { *os << c.name; }

class IdsAcrossTheWrap : public NegotiatedEngine, public ::testing::WithParamInterface<IdCase> {};

// Ids run up to the protocol's last and wrap to 0; the reply to the last
// one, again after the wrap, is a duplicate still (dropped, the cycle goes
// on); an id from before the connection's requests is nobody's.
TEST_P(IdsAcrossTheWrap, ADuplicateIsKnownAcrossTheWrapAndAStrangerIsNot) {
  const IdCase& c = GetParam();
  protocol->lastRequestId = c.lastRequestId;
  Begin();
  poller->ContinueIdsAfter(c.lastRequestId - 1);
  const mb::RequestId injected = c.lastRequestId - (c.injectedBack - 1);
  beforeRead = [injected](const Unit& unit) {
    if (unit.Id != 0) return std::vector<Unit>{};
    return std::vector<Unit>{ReadReply(injected, 0, 0x55, {})};
  };
  const mb::CycleOutcome outcome = poller->RunCycle();
  const std::vector<mb::RequestId> firstIds = {c.lastRequestId, 0};
  EXPECT_EQ(peer.IdsSent(kRead), firstIds) << "the frames carry the whole id, and it wraps to 0";
  if (!c.dropped) {
    EXPECT_EQ(outcome.Result, mb::CycleOutcome::Kind::Failed);
    EXPECT_EQ(outcome.Failure, mb::LinkFailure::Malformed);
    EXPECT_STREQ(outcome.Detail, "a reply that nothing waits for");
    return;
  }
  ASSERT_EQ(outcome.Result, mb::CycleOutcome::Kind::Complete) << outcome.Detail;
  EXPECT_EQ(outcome.DroppedReplies, 1u);
  ExpectAllValuesOver(0);  // the duplicate's data are not placed
  beforeRead = [](const Unit&) { return std::vector<Unit>{}; };
  ASSERT_EQ(poller->RunCycle().Result, mb::CycleOutcome::Kind::Complete);
  const std::vector<mb::RequestId> allIds = {c.lastRequestId, 0, 1, 2};
  EXPECT_EQ(peer.IdsSent(kRead), allIds);
  EXPECT_EQ(poller->Totals().DroppedReplies, 1u);
}

const IdCase kIdCases[] = {
    {"ShortIdsDuplicate", mb::kLastShortRequestId, 1, true},
    {"LongIdsDuplicate", 0xFFFFFFFF, 1, true},
    {"ShortIdsStranger", mb::kLastShortRequestId, 3, false},
    {"LongIdsStranger", 0xFFFFFFFF, 3, false},
};

INSTANTIATE_TEST_SUITE_P(NegotiatedEngine, IdsAcrossTheWrap, ::testing::ValuesIn(kIdCases),
                         [](const ::testing::TestParamInfo<IdCase>& info) { return info.param.name; });

// --- Replies of many answers, refusals of parts ---

struct RefusalCase {
  const char* name;
  bool keepsWholeArea;
  std::map<std::size_t, std::uint8_t> refused;  // node: code
  std::uint32_t refusingReplies;
  mb::LinkState state;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusedParts : public NegotiatedEngine, public ::testing::WithParamInterface<RefusalCase> {};

// Replies of 500 answers each over four areas, some nodes refused: one
// refusal count per reply that refused anything, each area's first refused
// part and how many, and in the image either only the refused nodes keep
// their last values (the rest of their area is new) or, where the protocol
// says so, their whole area does.
TEST_P(RefusedParts, EachRefusedPartIsNotedAndKeepsWhatTheProtocolSays) {
  const RefusalCase& c = GetParam();
  protocol->keepsWholeArea = c.keepsWholeArea;
  Begin();
  ASSERT_EQ(poller->RunCycle().Result, mb::CycleOutcome::Kind::Complete);
  base = 0x80;
  refused = c.refused;
  const mb::CycleOutcome outcome = poller->RunCycle();
  ASSERT_EQ(outcome.Result, mb::CycleOutcome::Kind::Complete) << outcome.Detail;
  const mb::LinkStatus& status = handoff->Latest().Status;
  EXPECT_EQ(status.Refusals, c.refusingReplies) << "one count per reply";
  EXPECT_EQ(poller->Totals().Refusals, c.refusingReplies);
  EXPECT_EQ(status.State, c.state);
  EXPECT_EQ(status.LastRefusal, c.refused.rbegin()->second);
  std::set<std::size_t> refusedAreas;
  for (const auto& node : c.refused) refusedAreas.insert(AreaOf(node.first));
  std::uint16_t failedAreas = 0;
  for (std::size_t area = 0; area < kAreas; ++area) {
    SCOPED_TRACE("area " + std::to_string(area));
    if (refusedAreas.count(area) == 0) {
      EXPECT_EQ(outcome.AreaCodes[area], 0);
      continue;
    }
    failedAreas = static_cast<std::uint16_t>(failedAreas | 1u << area);
    std::size_t first = kNodes;
    std::size_t parts = 0;
    for (const auto& node : c.refused) {
      if (AreaOf(node.first) != area) continue;
      first = std::min(first, node.first);
      ++parts;
    }
    EXPECT_EQ(outcome.AreaCodes[area], c.refused.at(first));
    EXPECT_EQ(outcome.Refused[area].Request, first / kNodesPerRequest);
    EXPECT_EQ(outcome.Refused[area].Answer, first % kNodesPerRequest);
    EXPECT_EQ(outcome.Refused[area].Parts, parts);
  }
  EXPECT_EQ(status.FailedAreas, failedAreas);
  ExpectImage([&](std::size_t node) {
    const bool kept = c.refused.count(node) != 0 || (c.keepsWholeArea && refusedAreas.count(AreaOf(node)) != 0);
    return ValueOf(node, kept ? 0x00 : 0x80);
  });
}

const std::map<std::size_t, std::uint8_t> kThreeAreasRefused = {{10, 0x34}, {260, 0x34}, {700, 0x3B}, {701, 0x3B}};
const std::map<std::size_t, std::uint8_t> kEveryAreaRefused = {{0, 0x34}, {250, 0x34}, {500, 0x3B}, {999, 0x3B}};

const RefusalCase kRefusalCases[] = {
    {"OnlyTheRefusedNodesKeepTheirBytes", false, kThreeAreasRefused, 2, mb::LinkState::SomeRefused},
    {"TheWholeAreaKeepsItsBytes", true, kThreeAreasRefused, 2, mb::LinkState::SomeRefused},
    {"EveryAreaRefusedInPartStillBringsData", false, kEveryAreaRefused, 2, mb::LinkState::SomeRefused},
    {"EveryAreaRefusedWholeBringsNone", true, kEveryAreaRefused, 2, mb::LinkState::Stale},
    {"RefusalsInOneReplyCountOnce", false, {{500, 0x34}, {501, 0x34}, {998, 0x34}}, 1, mb::LinkState::SomeRefused},
};

INSTANTIATE_TEST_SUITE_P(NegotiatedEngine, RefusedParts, ::testing::ValuesIn(kRefusalCases),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// --- Work between cycles ---

// The renewal is due before the first cycle (right after the handshake) and
// the third: an exchange of its own, with its own TimeoutMs, before the
// cycle's requests, whose wait then counts from its end; no cycle lost.
TEST_F(NegotiatedEngine, TheUpkeepIsAnExchangeOfItsOwnBeforeTheCyclesRequests) {
  protocol->renewBefore = {0, 2};
  // Each answer takes most of TimeoutMs: the upkeep and the requests
  // together take longer than one TimeoutMs.
  peer.delayMs = 80;
  Begin();
  for (std::uint8_t cycle = 0; cycle < 3; ++cycle) {
    base = static_cast<std::uint8_t>(cycle * 0x40);
    const mb::CycleOutcome outcome = poller->RunCycle();
    ASSERT_EQ(outcome.Result, mb::CycleOutcome::Kind::Complete) << "cycle " << int{cycle} << ": " << outcome.Detail;
    ExpectAllValuesOver(base);
  }
  const std::vector<std::uint8_t> kinds = {kHello, kOpen, kRenew, kRead, kRead, kRead, kRead, kRenew, kRead, kRead};
  EXPECT_EQ(peer.KindsSent(), kinds);
  EXPECT_EQ(protocol->renewals, 2);
  EXPECT_EQ(protocol->upkeepAsked.size(), 3u) << "asked before every cycle";
  const std::vector<mb::RequestId> renewalIds = {1, 6};
  EXPECT_EQ(protocol->renewalIds, renewalIds) << "the upkeep's ids are the engine's, in turn with the requests'";
  const std::vector<mb::RequestId> readIds = {2, 3, 4, 5, 7, 8};
  EXPECT_EQ(peer.IdsSent(kRead), readIds);
  EXPECT_EQ(peer.closes, 0);
  EXPECT_EQ(handoff->Latest().Status.Failures, 0u);
}

struct UpkeepFailure {
  const char* name;
  bool refuse;
  bool silent;
  bool stranger;
  mb::Ticks stepMs;  // 0: no bound on the cycle
  mb::LinkFailure failure;
  const char* detail;  // null: any
};

void PrintTo(const UpkeepFailure& c, std::ostream* os) { *os << c.name; }

class UpkeepFailures : public NegotiatedEngine, public ::testing::WithParamInterface<UpkeepFailure> {};

// A renewal refused, unanswered, answered by a stranger, or cut short by a
// step's bound fails the cycle as any exchange would: the connection goes,
// no request of the cycle is sent, the last complete values are published
// as stale, and the next connection begins afresh.
TEST_P(UpkeepFailures, AFailedUpkeepFailsTheCycleAsAnyExchangeWould) {
  const UpkeepFailure& c = GetParam();
  protocol->renewBefore = {1};
  Begin();
  ASSERT_EQ(poller->RunCycle().Result, mb::CycleOutcome::Kind::Complete);
  protocol->refuseRenewal = c.refuse;
  renewalSilent = c.silent;
  renewalAnsweredAs = {c.stranger, 0x12345678};
  peer.delayMs = c.stepMs > 0 ? 50 : 0;
  base = 0x80;
  const mb::Ticks began = peer.Now();
  const mb::Ticks limit = c.stepMs > 0 ? began + c.stepMs : mb::kNoCycleLimit;
  const mb::CycleOutcome outcome = poller->RunCycle(limit);
  EXPECT_EQ(outcome.Result, mb::CycleOutcome::Kind::Failed);
  EXPECT_EQ(outcome.Failure, c.failure);
  if (c.detail != nullptr) {
    EXPECT_STREQ(outcome.Detail, c.detail);
  }
  EXPECT_EQ(peer.receiveDeadlines.back(), std::min(began + kTimeoutMs, limit))
      << "the upkeep's own TimeoutMs, within the step";
  EXPECT_EQ(peer.IdsSent(kRead).size(), 2u) << "no request after a failed upkeep";
  EXPECT_FALSE(peer.IsOpen());
  EXPECT_EQ(handoff->Latest().Status.State, mb::LinkState::Stale);
  ExpectAllValuesOver(0);
  // A new connection: the handshake again, the renewal not due on its first cycle.
  protocol->refuseRenewal = false;
  renewalSilent = false;
  renewalAnsweredAs = {};
  peer.delayMs = 0;
  peer.Pause(poller->RetryAt());
  ASSERT_EQ(poller->RunCycle().Result, mb::CycleOutcome::Kind::Complete);
  ExpectAllValuesOver(0x80);
  EXPECT_EQ(protocol->handshakeReplies, 4);
}

const UpkeepFailure kUpkeepFailures[] = {
    {"Refused", true, false, false, 0, mb::LinkFailure::Malformed, "the renewal was refused"},
    {"Unanswered", false, true, false, 0, mb::LinkFailure::Timeout, nullptr},
    {"AnsweredByAStranger", false, false, true, 0, mb::LinkFailure::Malformed, "a reply that nothing waits for"},
    {"CutShortByTheStep", false, false, false, 30, mb::LinkFailure::Timeout, nullptr},
};

INSTANTIATE_TEST_SUITE_P(NegotiatedEngine, UpkeepFailures, ::testing::ValuesIn(kUpkeepFailures),
                         [](const ::testing::TestParamInfo<UpkeepFailure>& info) { return info.param.name; });

}  // namespace
