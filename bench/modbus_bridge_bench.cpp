// The bridge's own cost, without the network: parsing one reply, and one
// refresh of the mirror against a transport that answers at once from
// memory, for the ranges a user typically mirrors.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "modbus_frame.h"
#include "register_mirror.h"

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
class MemoryServer final : public mb::ModbusTransport {
 public:
  mb::Ticks Now() const override { return 0; }
  bool IsOpen() const override { return open_; }
  bool Open(mb::Ticks) override { return open_ = true; }
  void Close() override { open_ = false; }
  bool Send(const std::uint8_t* bytes, std::size_t, mb::Ticks) override {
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
    at_ = 0;
    return true;
  }
  mb::Received Receive(std::uint8_t* into, std::size_t size, mb::Ticks) override {
    const std::size_t n = std::min(size, answer_.size() - at_);
    std::memcpy(into, answer_.data() + at_, n);
    at_ += n;
    mb::Received received;
    received.Outcome = mb::IoOutcome::Done;
    received.Bytes = n;
    return received;
  }

 private:
  bool open_ = false;
  std::vector<std::uint8_t> answer_;
  std::uint16_t quantity_ = 0;
  std::size_t at_ = 0;
};

void BM_MirrorRefresh(benchmark::State& state) {
  MemoryServer server;
  auto mirror = std::make_unique<mb::RegisterMirror>(server);
  mb::BridgeSettings settings;
  settings.Range = {0, static_cast<std::uint16_t>(state.range(0))};
  settings.Areas = {mb::HoldingAreaOf(settings.Range.First, settings.Range.Count)};
  mirror->Configure(settings);
  mirror->BeginRun();
  for (auto _ : state) benchmark::DoNotOptimize(mirror->Refresh());
  state.counters["reads"] = mb::ReadCountOf(settings.Areas[0]);
}
BENCHMARK(BM_MirrorRefresh)->Arg(100)->Arg(250)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
