#pragma once
// A Modbus/TCP server on a scripted clock for the engine's native tests. It
// takes requests as they are sent and answers those waiting whenever the
// poller waits for a reply: in the order asked or reversed, each as a test's
// function says, in pieces of a given size, after a given delay and each a
// given time after the one before. Like a device that serves one request at
// a time, it can drop what comes while it is busy. It records the requests,
// the deadlines, the most requests outstanding at once, and the pauses
// between cycles.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "modbus_frame.h"
#include "plc_transport.h"

namespace scripted {

namespace mb = ostrel::bridge;
using Bytes = std::vector<std::uint8_t>;

// Bit n of the coils and discrete inputs is set when n is a multiple of 3.
inline bool BitAt(std::uint32_t n) { return n % 3 == 0; }

// The right answer: register n holding base + n (base + 0x100 + n for the
// input registers), bits as BitAt gives them.
inline Bytes RightAnswer(const mb::ReadRequest& request, std::uint16_t base = 0x4000) {
  const std::size_t dataBytes = mb::DataBytesOf(request.Function, request.Quantity);
  const std::uint16_t length = static_cast<std::uint16_t>(3 + dataBytes);
  Bytes frame = {static_cast<std::uint8_t>(request.TransactionId >> 8),
                 static_cast<std::uint8_t>(request.TransactionId & 0xFF),
                 0,
                 0,
                 static_cast<std::uint8_t>(length >> 8),
                 static_cast<std::uint8_t>(length & 0xFF),
                 request.UnitId,
                 request.Function,
                 static_cast<std::uint8_t>(dataBytes)};
  if (mb::ReadsBits(request.Function)) {
    frame.resize(frame.size() + dataBytes, 0);
    for (std::uint16_t i = 0; i < request.Quantity; ++i) {
      if (BitAt(std::uint32_t{request.FirstRegister} + i)) frame[9 + i / 8] |= static_cast<std::uint8_t>(1 << (i % 8));
    }
    return frame;
  }
  const std::uint16_t tableBase = request.Function == mb::kReadInputRegisters ? base + 0x100 : base;
  for (std::uint16_t i = 0; i < request.Quantity; ++i) {
    const std::uint16_t value = static_cast<std::uint16_t>(tableBase + request.FirstRegister + i);
    frame.push_back(static_cast<std::uint8_t>(value >> 8));
    frame.push_back(static_cast<std::uint8_t>(value & 0xFF));
  }
  return frame;
}

inline Bytes ExceptionAnswer(const mb::ReadRequest& r, std::uint8_t code) {
  return Bytes{static_cast<std::uint8_t>(r.TransactionId >> 8), static_cast<std::uint8_t>(r.TransactionId), 0, 0, 0, 3,
               r.UnitId, static_cast<std::uint8_t>(r.Function | 0x80), code};
}

class ScriptedServer final : public mb::PlcTransport {
 public:
  enum class Order { AsAsked, Reversed };
  // What the server sends for each request; an empty answer is silence.
  std::function<Bytes(const mb::ReadRequest&)> answer = [](const mb::ReadRequest& r) { return RightAnswer(r); };
  mb::OpenOutcome opens_as = mb::OpenOutcome::Done;
  Order order = Order::AsAsked;
  std::size_t pieceSize = 1000;     // bytes handed out per Receive
  std::uint32_t answerDelayMs = 0;  // clock advance before the first byte of answers
  std::uint32_t eachReplyMs = 0;    // and between one answer and the next, as a device working through a queue
  bool dropsWhileBusy = false;      // a request that comes while one waits for its answer is dropped
  bool closesOnSilence = false;     // silence is the server closing the connection
  bool stop = false;

  mb::Ticks now = 5000;
  int opens = 0;
  int closes = 0;
  int dropped = 0;
  std::size_t mostOutstanding = 0;
  std::vector<mb::ReadRequest> requests;
  std::vector<mb::Ticks> deadlines;
  std::vector<mb::Ticks> pauses;

  mb::Ticks Now() const override { return now; }
  bool IsOpen() const override { return open_; }
  mb::OpenOutcome Open(mb::Ticks deadline) override {
    ++opens;
    deadlines.push_back(deadline);
    if (stop) return mb::OpenOutcome::Stopped;
    if (opens_as == mb::OpenOutcome::TimedOut) now = std::max(now, deadline);
    open_ = opens_as == mb::OpenOutcome::Done;
    return opens_as;
  }
  void Close() override {
    if (open_) ++closes;
    open_ = false;
    replies_.clear();
    waiting_.clear();
  }
  mb::IoOutcome Send(const std::uint8_t* bytes, std::size_t size, mb::Ticks deadline) override {
    deadlines.push_back(deadline);
    if (stop) return mb::IoOutcome::Stopped;
    if (!open_ || size != mb::kReadRequestSize) return mb::IoOutcome::Failed;
    mb::ReadRequest request;
    request.TransactionId = static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
    request.UnitId = bytes[6];
    request.Function = bytes[7];
    request.FirstRegister = static_cast<std::uint16_t>(bytes[8] << 8 | bytes[9]);
    request.Quantity = static_cast<std::uint16_t>(bytes[10] << 8 | bytes[11]);
    requests.push_back(request);
    if (dropsWhileBusy && !(waiting_.empty() && replies_.empty())) {
      ++dropped;
      return mb::IoOutcome::Done;
    }
    waiting_.push_back(request);
    mostOutstanding = std::max(mostOutstanding, waiting_.size() + replies_.size());
    return mb::IoOutcome::Done;
  }
  mb::Received Receive(std::uint8_t* into, std::size_t size, mb::Ticks deadline) override {
    deadlines.push_back(deadline);
    mb::Received received;
    if (stop) {
      received.Outcome = mb::IoOutcome::Stopped;
      return received;
    }
    if (replies_.empty()) Release();
    if (replies_.empty() || !mb::TickReached(deadline, replies_.front().At)) {
      if (closesOnSilence) return received;
      now = std::max(now, deadline);
      received.Outcome = mb::IoOutcome::TimedOut;
      return received;
    }
    now = std::max(now, replies_.front().At);
    // Whatever has arrived by now, up to a piece.
    std::size_t n = 0;
    while (n < std::min(size, pieceSize) && !replies_.empty() && mb::TickReached(now, replies_.front().At)) {
      Reply& reply = replies_.front();
      const std::size_t part = std::min({size - n, pieceSize - n, reply.Frame.size() - reply.Sent});
      std::copy_n(reply.Frame.begin() + static_cast<long>(reply.Sent), part, into + n);
      reply.Sent += part;
      n += part;
      if (reply.Sent == reply.Frame.size()) replies_.pop_front();
    }
    received.Outcome = mb::IoOutcome::Done;
    received.Bytes = n;
    return received;
  }
  bool Pause(mb::Ticks until) override {
    pauses.push_back(until);
    now = std::max(now, until);
    return !stop;
  }
  bool StopWanted() const override { return stop; }

 private:
  struct Reply {
    mb::Ticks At = 0;
    Bytes Frame;
    std::size_t Sent = 0;
  };

  // Answers every request waiting, in the server's order; silence is no reply.
  void Release() {
    if (order == Order::Reversed) std::reverse(waiting_.begin(), waiting_.end());
    mb::Ticks at = now + answerDelayMs;
    for (const mb::ReadRequest& request : waiting_) {
      Reply reply{at, answer(request)};
      at += eachReplyMs;
      if (!reply.Frame.empty()) replies_.push_back(std::move(reply));
    }
    waiting_.clear();
  }

  bool open_ = false;
  std::deque<mb::ReadRequest> waiting_;
  std::deque<Reply> replies_;
};

}  // namespace scripted
