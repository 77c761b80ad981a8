#pragma once
// A Modbus/TCP server on a scripted clock for the bridge's native tests: it
// answers each request as a test's function says, in pieces of a given
// size and after a given delay, and records the requests and deadlines.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "modbus_frame.h"
#include "modbus_transport.h"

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
    request.Function = bytes[7];
    request.FirstRegister = static_cast<std::uint16_t>(bytes[8] << 8 | bytes[9]);
    request.Quantity = static_cast<std::uint16_t>(bytes[10] << 8 | bytes[11]);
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

}  // namespace scripted
