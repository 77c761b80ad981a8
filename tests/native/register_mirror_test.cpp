// The mirror's refresh against a scripted server on a scripted clock: which
// requests go out, what lands in the image, what a broken exchange costs and
// when the mirror tries again.
#include "register_mirror.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "modbus_frame.h"

namespace mb = ostrel::modbus;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::uint32_t kTimeoutMs = 300;

// The right answer, register n holding base + n.
Bytes RightAnswer(const mb::ReadRequest& request, std::uint16_t base = 0x4000) {
  const std::uint16_t length = static_cast<std::uint16_t>(3 + 2 * request.Quantity);
  Bytes frame = {static_cast<std::uint8_t>(request.TransactionId >> 8),
                 static_cast<std::uint8_t>(request.TransactionId & 0xFF),
                 0,
                 0,
                 static_cast<std::uint8_t>(length >> 8),
                 static_cast<std::uint8_t>(length & 0xFF),
                 request.UnitId,
                 mb::kReadHoldingRegisters,
                 static_cast<std::uint8_t>(2 * request.Quantity)};
  for (std::uint16_t i = 0; i < request.Quantity; ++i) {
    const std::uint16_t value = static_cast<std::uint16_t>(base + request.FirstRegister + i);
    frame.push_back(static_cast<std::uint8_t>(value >> 8));
    frame.push_back(static_cast<std::uint8_t>(value & 0xFF));
  }
  return frame;
}

class ScriptedServer final : public mb::ModbusTransport {
 public:
  // What the server sends for each request; an empty answer is silence.
  std::function<Bytes(const mb::ReadRequest&)> answer = [](const mb::ReadRequest& r) { return RightAnswer(r); };
  bool accepts = true;
  std::size_t pieceSize = 1000;  // bytes handed out per Receive
  std::uint32_t answerDelayMs = 0;  // clock advance before the first byte of an answer

  mb::Ticks now = 5000;
  int opens = 0;
  int closes = 0;
  std::vector<mb::ReadRequest> requests;
  std::vector<mb::Ticks> deadlines;

  mb::Ticks Now() const override { return now; }
  bool IsOpen() const override { return open_; }
  bool Open(mb::Ticks deadline) override {
    ++opens;
    deadlines.push_back(deadline);
    open_ = accepts;
    return open_;
  }
  void Close() override {
    if (open_) ++closes;
    open_ = false;
    pending_.clear();
  }
  bool Send(const std::uint8_t* bytes, std::size_t size, mb::Ticks deadline) override {
    deadlines.push_back(deadline);
    if (!open_ || size != mb::kReadRequestSize) return false;
    mb::ReadRequest request;
    request.TransactionId = static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
    request.UnitId = bytes[6];
    request.FirstRegister = static_cast<std::uint16_t>(bytes[8] << 8 | bytes[9]);
    request.Quantity = static_cast<std::uint16_t>(bytes[10] << 8 | bytes[11]);
    EXPECT_EQ(bytes[7], mb::kReadHoldingRegisters);
    requests.push_back(request);
    const Bytes reply = answer(request);
    pending_.insert(pending_.end(), reply.begin(), reply.end());
    arrival_ = now + answerDelayMs;
    return true;
  }
  mb::Received Receive(std::uint8_t* into, std::size_t size, mb::Ticks deadline) override {
    deadlines.push_back(deadline);
    mb::Received received;
    if (pending_.empty() || !mb::TickReached(deadline, arrival_)) {
      now = std::max(now, deadline);
      received.Outcome = mb::IoOutcome::TimedOut;
      return received;
    }
    now = std::max(now, arrival_);
    const std::size_t n = std::min({size, pieceSize, pending_.size()});
    std::copy_n(pending_.begin(), n, into);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(n));
    received.Outcome = mb::IoOutcome::Done;
    received.Bytes = n;
    return received;
  }

 private:
  bool open_ = false;
  mb::Ticks arrival_ = 0;
  std::deque<std::uint8_t> pending_;
};

mb::BridgeSettings Settings(std::uint16_t first, std::uint16_t count) {
  mb::BridgeSettings settings;
  settings.UnitId = 9;
  settings.Range = {first, count};
  settings.Areas = {mb::HoldingAreaOf(first, count)};
  settings.TimeoutMs = kTimeoutMs;
  settings.ReconnectMs = 100;
  settings.ReconnectMaxMs = 800;
  return settings;
}

std::uint16_t WordAt(const std::uint8_t* image, std::uint16_t reg) {
  return static_cast<std::uint16_t>(image[2 * reg] << 8 | image[2 * reg + 1]);
}

class RegisterMirrorTest : public ::testing::Test {
 protected:
  void Start(std::uint16_t first, std::uint16_t count) {
    mirror->Configure(Settings(first, count));
    ASSERT_TRUE(mirror->BeginRun());
    server.requests.clear();
    server.deadlines.clear();
  }

  // Every register of the range holds the value the server gave it.
  void ExpectRangeFrom(std::uint16_t first, std::uint16_t count, std::uint16_t base = 0x4000) {
    for (std::uint16_t reg = first; reg < first + count; ++reg)
      ASSERT_EQ(WordAt(mirror->Image(), reg), static_cast<std::uint16_t>(base + reg)) << "register " << reg;
  }

  ScriptedServer server;
  std::unique_ptr<mb::RegisterMirror> mirror = std::make_unique<mb::RegisterMirror>(server);
};

TEST_F(RegisterMirrorTest, ReadsTheRangeWithAsFewRequestsAsItNeeds) {
  Start(10, 300);
  const std::uint8_t* image = mirror->Refresh();
  EXPECT_EQ(image, mirror->Image());
  ASSERT_EQ(server.requests.size(), 3u);
  const std::uint16_t firsts[] = {10, 135, 260};
  const std::uint16_t sizes[] = {125, 125, 50};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(server.requests[i].FirstRegister, firsts[i]);
    EXPECT_EQ(server.requests[i].Quantity, sizes[i]);
    EXPECT_EQ(server.requests[i].UnitId, 9);
  }
  EXPECT_NE(server.requests[0].TransactionId, server.requests[1].TransactionId);
  ExpectRangeFrom(10, 300);
  EXPECT_EQ(WordAt(image, 9), 0) << "registers outside the range stay as they were";
  EXPECT_EQ(WordAt(image, 310), 0);
}

TEST_F(RegisterMirrorTest, OneStepSharesOneDeadlineAcrossItsRequests) {
  Start(0, 250);
  const mb::Ticks start = server.now;
  mirror->Refresh();
  ASSERT_FALSE(server.deadlines.empty());
  for (mb::Ticks deadline : server.deadlines) EXPECT_EQ(deadline, start + kTimeoutMs);
}

TEST_F(RegisterMirrorTest, PutsTogetherAnswersThatArriveAByteAtATime) {
  server.pieceSize = 1;
  Start(0, 125);
  mirror->Refresh();
  ExpectRangeFrom(0, 125);
  EXPECT_EQ(server.closes, 0);
}

TEST_F(RegisterMirrorTest, TakesEveryStepsNewValues) {
  Start(0, 4);
  mirror->Refresh();
  server.answer = [](const mb::ReadRequest& r) { return RightAnswer(r, 0x7000); };
  mirror->Refresh();
  ExpectRangeFrom(0, 4, 0x7000);
}

// Answers that cannot be trusted: the image keeps what it had, the
// connection goes, and the next attempt waits for the backoff.
struct BrokenCase {
  const char* name;
  std::function<Bytes(const mb::ReadRequest&)> answer;
};

void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

Bytes Corrupted(const mb::ReadRequest& request, std::size_t at, std::uint8_t value) {
  Bytes frame = RightAnswer(request, 0x7000);
  frame[at] = value;
  return frame;
}

const BrokenCase kBrokenCases[] = {
    {"StaleTransactionId",
     [](const mb::ReadRequest& r) { return Corrupted(r, 1, static_cast<std::uint8_t>(r.TransactionId + 1)); }},
    {"ByteCountShort", [](const mb::ReadRequest& r) { return Corrupted(r, 8, static_cast<std::uint8_t>(2 * r.Quantity - 2)); }},
    {"WrongUnit", [](const mb::ReadRequest& r) { return Corrupted(r, 6, 3); }},
    {"Silence", [](const mb::ReadRequest&) { return Bytes{}; }},
    {"HalfAnAnswer",
     [](const mb::ReadRequest& r) {
       Bytes frame = RightAnswer(r, 0x7000);
       frame.resize(frame.size() / 2);
       return frame;
     }},
};

class BrokenExchanges : public RegisterMirrorTest, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenExchanges, KeepTheImageDropTheConnectionAndWaitBeforeTheNextTry) {
  Start(0, 4);
  mirror->Refresh();
  server.answer = GetParam().answer;
  const mb::Ticks start = server.now;
  mirror->Refresh();
  EXPECT_LE(server.now - start, kTimeoutMs);
  ExpectRangeFrom(0, 4);
  EXPECT_EQ(server.closes, 1);
  EXPECT_FALSE(server.IsOpen());

  server.answer = [](const mb::ReadRequest& r) { return RightAnswer(r, 0x7000); };
  const int opens = server.opens;
  const mb::Ticks failedAt = server.now;
  server.now = failedAt + 99;
  mirror->Refresh();
  EXPECT_EQ(server.opens, opens) << "no attempt before the first delay is over";
  server.now = failedAt + 100;
  mirror->Refresh();
  EXPECT_EQ(server.opens, opens + 1);
  ExpectRangeFrom(0, 4, 0x7000);
}

INSTANTIATE_TEST_SUITE_P(RegisterMirror, BrokenExchanges, ::testing::ValuesIn(kBrokenCases),
                         [](const ::testing::TestParamInfo<BrokenCase>& info) { return info.param.name; });

TEST_F(RegisterMirrorTest, AnExceptionKeepsOnlyThatPartAndTheConnection) {
  Start(0, 250);
  mirror->Refresh();
  server.answer = [](const mb::ReadRequest& r) {
    if (r.FirstRegister == 0) {
      return Bytes{static_cast<std::uint8_t>(r.TransactionId >> 8), static_cast<std::uint8_t>(r.TransactionId), 0, 0, 0, 3,
                   r.UnitId, 0x83, 0x02};
    }
    return RightAnswer(r, 0x7000);
  };
  mirror->Refresh();
  ExpectRangeFrom(0, 125);
  ExpectRangeFrom(125, 125, 0x7000);
  EXPECT_EQ(server.closes, 0);
  EXPECT_TRUE(server.IsOpen());
}

TEST_F(RegisterMirrorTest, ASlowServerStopsTheStepAtTheTimeout) {
  Start(0, 250);
  server.answerDelayMs = 200;  // the first answer comes in time, the second would not
  const mb::Ticks start = server.now;
  mirror->Refresh();
  EXPECT_EQ(server.now - start, kTimeoutMs);
  ExpectRangeFrom(0, 125);
  EXPECT_EQ(WordAt(mirror->Image(), 125), 0);
  EXPECT_FALSE(server.IsOpen());
}

TEST_F(RegisterMirrorTest, ARefusingServerIsTriedWithGrowingDelays) {
  mirror->Configure(Settings(0, 4));
  server.accepts = false;
  EXPECT_FALSE(mirror->BeginRun());
  std::vector<mb::Ticks> attempts;
  const mb::Ticks start = server.now;
  for (int ms = 0; ms <= 2000; ms += 10) {
    server.now = start + static_cast<mb::Ticks>(ms);
    const int before = server.opens;
    EXPECT_EQ(mirror->Refresh(), mirror->Image());
    if (server.opens != before) attempts.push_back(server.now - start);
  }
  const std::vector<mb::Ticks> expected = {100, 300, 700, 1500};
  EXPECT_EQ(attempts, expected);
}

TEST_F(RegisterMirrorTest, BeginRunConnectsAfreshAndForgetsTheBackoff) {
  Start(0, 4);
  server.answer = [](const mb::ReadRequest&) { return Bytes{}; };
  mirror->Refresh();
  ASSERT_FALSE(server.IsOpen());
  server.answer = [](const mb::ReadRequest& r) { return RightAnswer(r, 0x7000); };
  EXPECT_TRUE(mirror->BeginRun());
  mirror->Refresh();
  ExpectRangeFrom(0, 4, 0x7000);
}

TEST_F(RegisterMirrorTest, ANewRunClosesALiveConnectionFirst) {
  Start(0, 4);
  const int closes = server.closes;
  EXPECT_TRUE(mirror->BeginRun());
  EXPECT_EQ(server.closes, closes + 1);
  EXPECT_TRUE(server.IsOpen());
}

}  // namespace
