// The bridge's own cost, without the network: parsing one reply, and one
// poll cycle against a transport that answers at once from memory, for the
// ranges a user typically mirrors, one request at a time and 16 in flight.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "modbus_frame.h"
#include <string>

#include "bridge_settings.h"
#include "plc_poller.h"

namespace mb = ostrel::bridge;

namespace {

std::vector<std::uint8_t> Answer(const mb::ReadRequest& request) {
  std::vector<std::uint8_t> frame(mb::kRegistersOffset + 2 * request.Quantity);
  const std::uint16_t length = static_cast<std::uint16_t>(3 + 2 * request.Quantity);
  frame[0] = static_cast<std::uint8_t>(request.TransactionId >> 8);
  frame[1] = static_cast<std::uint8_t>(request.TransactionId);
  frame[4] = static_cast<std::uint8_t>(length >> 8);
  frame[5] = static_cast<std::uint8_t>(length);
  frame[6] = request.UnitId;
  frame[7] = mb::kReadHoldingRegisters;
  frame[8] = static_cast<std::uint8_t>(2 * request.Quantity);
  for (std::uint16_t i = 0; i < request.Quantity; ++i) frame[9 + 2 * i + 1] = static_cast<std::uint8_t>(i);
  return frame;
}

void BM_ParseReadReply(benchmark::State& state) {
  mb::ReadRequest request;
  request.TransactionId = 7;
  request.UnitId = 1;
  request.Quantity = static_cast<std::uint16_t>(state.range(0));
  const std::vector<std::uint8_t> frame = Answer(request);
  for (auto _ : state) {
    const mb::ReplyVerdict verdict = mb::ParseReadReply(request, frame.data(), frame.size());
    benchmark::DoNotOptimize(verdict);
  }
}
BENCHMARK(BM_ParseReadReply)->Arg(1)->Arg(125);

// Answers every request at once, in one piece, as a server on loopback would.
class MemoryServer final : public mb::PlcTransport {
 public:
  mb::Ticks Now() const override { return 0; }
  bool IsOpen() const override { return open_; }
  mb::OpenOutcome Open(mb::Ticks) override {
    open_ = true;
    return mb::OpenOutcome::Done;
  }
  void Close() override { open_ = false; }
  bool Pause(mb::Ticks) override { return true; }
  bool StopWanted() const override { return false; }
  mb::IoOutcome Send(const std::uint8_t* bytes, std::size_t, mb::Ticks) override {
    mb::ReadRequest request;
    request.TransactionId = static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
    request.UnitId = bytes[6];
    request.FirstRegister = static_cast<std::uint16_t>(bytes[8] << 8 | bytes[9]);
    request.Quantity = static_cast<std::uint16_t>(bytes[10] << 8 | bytes[11]);
    if (request.Quantity != quantity_) {
      answer_ = Answer(request);
      quantity_ = request.Quantity;
    }
    answer_[0] = bytes[0];
    answer_[1] = bytes[1];
    queue_.insert(queue_.end(), answer_.begin(), answer_.end());
    return mb::IoOutcome::Done;
  }
  mb::Received Receive(std::uint8_t* into, std::size_t size, mb::Ticks) override {
    const std::size_t n = std::min(size, queue_.size() - at_);
    std::memcpy(into, queue_.data() + at_, n);
    at_ += n;
    if (at_ == queue_.size()) {
      queue_.clear();
      at_ = 0;
    }
    mb::Received received;
    received.Outcome = mb::IoOutcome::Done;
    received.Bytes = n;
    return received;
  }

 private:
  bool open_ = false;
  std::vector<std::uint8_t> answer_;
  std::vector<std::uint8_t> queue_;
  std::uint16_t quantity_ = 0;
  std::size_t at_ = 0;
};

// range(0) registers from register 0, range(1) requests in flight.
void BM_PollCycle(benchmark::State& state) {
  MemoryServer server;
  auto handoff = std::make_unique<mb::ImageHandoff>();
  auto poller = std::make_unique<mb::PlcPoller>(server, *handoff);
  mb::BridgeSettings settings = mb::ReadBridgeSettings(
      mb::IniText("[PLC1]\nRegisterCount=" + std::to_string(state.range(0)) +
                  "\nMaxInFlight=" + std::to_string(state.range(1)) + "\n"),
      "bench.ini");
  poller->Configure(settings.Plcs[0]);
  poller->BeginRun();
  for (auto _ : state) benchmark::DoNotOptimize(poller->RunCycle());
  state.counters["requests"] = static_cast<double>(settings.Plcs[0].Protocol->RequestCount());
}
BENCHMARK(BM_PollCycle)->Args({100, 1})->Args({250, 1})->Args({1000, 1})->Args({1000, 16});

}  // namespace

BENCHMARK_MAIN();
