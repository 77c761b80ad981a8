// The Modbus poll cycle on any bytes a server could send: the frame reader,
// the matching of replies to the requests in flight and the placement of
// their data, which the reply parser's own target (fuzz_modbus_reply) does
// not reach. Input: 2 bytes choosing the request (quantity, unit), 1 byte
// choosing how the stream is cut into pieces (low 4 bits), whether the
// holding area reads 125 more registers first (bit 4) and how many requests
// are in flight (bits 5..7), then the bytes the server sends.
// Checked: the parser's verdict on the stream's first frame is the same for
// the frame alone and with more behind it; the poller only ever writes its
// areas' bytes, whatever order, ids and content the replies have.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "modbus_frame.h"

#include "bridge_settings.h"
#include "plc_poller.h"

namespace mb = ostrel::bridge;

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz_modbus_cycle: %s\n", what);
    std::abort();
  }
}

void CheckParser(const mb::ReadRequest& request, const std::uint8_t* data, std::size_t size) {
  // An exact-size copy, so that AddressSanitizer sees any read past the end.
  std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[size > 0 ? size : 1]);
  if (size > 0) std::memcpy(bytes.get(), data, size);
  const mb::ReplyVerdict verdict = mb::ParseReadReply(request, bytes.get(), size);
  switch (verdict.Status) {
    case mb::ReplyStatus::Incomplete:
      Check(verdict.FrameSize > size, "incomplete with every byte there");
      Check(verdict.FrameSize <= mb::kMaxFrameSize, "asks for more than a frame can have");
      break;
    case mb::ReplyStatus::Registers:
      Check(verdict.FrameSize == mb::kRegistersOffset + 2u * request.Quantity, "register frame of another size");
      Check(verdict.FrameSize <= size, "registers beyond the bytes given");
      Check(verdict.RegisterBytes == bytes.get() + mb::kRegistersOffset, "registers elsewhere");
      break;
    case mb::ReplyStatus::Exception:
      Check(verdict.FrameSize == mb::kExceptionFrameSize && verdict.FrameSize <= size, "exception frame size");
      Check(bytes[mb::kFunctionOffset] == (mb::kReadHoldingRegisters | mb::kExceptionFlag), "exception function");
      break;
    case mb::ReplyStatus::Malformed:
      Check(verdict.Fault != mb::ReplyFault::None, "malformed without a fault");
      break;
  }
  // The bytes behind a complete frame do not change the verdict. (A header
  // that fails may give a length too small for any frame.)
  if (verdict.Status != mb::ReplyStatus::Incomplete && verdict.FrameSize >= mb::kHeaderSize &&
      verdict.FrameSize <= size) {
    const mb::ReplyVerdict alone = mb::ParseReadReply(request, bytes.get(), verdict.FrameSize);
    Check(alone.Status == verdict.Status && alone.Fault == verdict.Fault, "verdict depends on bytes behind the frame");
  }
}

// A server that sends the fuzzer's bytes, cut into pieces, whatever was asked.
class FuzzServer final : public mb::PlcTransport {
 public:
  // The next input's bytes, from the start, on a closed connection.
  void Serve(const std::uint8_t* data, std::size_t size, std::size_t piece) {
    data_ = data;
    size_ = size;
    piece_ = piece;
    at_ = 0;
    open_ = false;
  }
  mb::Ticks Now() const override { return now_; }
  bool IsOpen() const override { return open_; }
  mb::OpenOutcome Open(mb::Ticks) override {
    open_ = true;
    return mb::OpenOutcome::Done;
  }
  void Close() override { open_ = false; }
  mb::IoOutcome Send(const std::uint8_t*, std::size_t, mb::Ticks) override {
    return open_ ? mb::IoOutcome::Done : mb::IoOutcome::Failed;
  }
  mb::Received Receive(std::uint8_t* into, std::size_t size, mb::Ticks deadline) override {
    mb::Received received;
    if (at_ == size_) {
      now_ = deadline;
      received.Outcome = mb::IoOutcome::TimedOut;
      return received;
    }
    const std::size_t n = std::min({size, piece_, size_ - at_});
    std::memcpy(into, data_ + at_, n);
    at_ += n;
    received.Outcome = mb::IoOutcome::Done;
    received.Bytes = n;
    return received;
  }
  bool Pause(mb::Ticks until) override {
    now_ = until;
    return true;
  }
  bool StopWanted() const override { return false; }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t piece_ = 1;
  std::size_t at_ = 0;
  mb::Ticks now_ = 1;
  bool open_ = false;
};

// The settings for one choice of the input's first bytes, read once: the
// ini reader is no part of what this target fuzzes, and it cost more than
// the cycles. Forgotten wholesale when many have piled up.
mb::BridgeSettings& SettingsFor(std::uint16_t quantity, std::uint8_t unit, bool twoReads, unsigned inFlight) {
  constexpr std::size_t kMostKept = 4096;
  static std::map<std::uint32_t, std::unique_ptr<mb::BridgeSettings>> made;
  const std::uint32_t key = std::uint32_t{quantity} << 16 | std::uint32_t{unit} << 8 | (twoReads ? 0x80u : 0u) | inFlight;
  if (made.size() > kMostKept && made.count(key) == 0) made.clear();
  std::unique_ptr<mb::BridgeSettings>& settings = made[key];
  if (settings) return *settings;
  constexpr std::uint16_t kFirst = 1000;
  const unsigned count = twoReads ? mb::kMaxRegistersPerRead + quantity : quantity;
  settings = std::make_unique<mb::BridgeSettings>(mb::ReadBridgeSettings(
      mb::IniText("[PLC1]\nUnitId=" + std::to_string(unit) + "\nFirstRegister=" + std::to_string(kFirst) +
                  "\nRegisterCount=" + std::to_string(count) + "\nMaxInFlight=" + std::to_string(inFlight) +
                  "\nReconnectMs=0\n[Area1]\nTable=Input\nFirst=0\nCount=7\nImageOffset=10\n"
                  "[Area2]\nTable=Coils\nFirst=3\nCount=20\nImageOffset=30\n[Area3]\nTable=Holding\nFirst=" +
                  std::to_string(kFirst) + "\nCount=" + std::to_string(count) + "\nImageOffset=" +
                  std::to_string(2 * kFirst) + "\n"),
      "fuzz.ini"));
  return *settings;
}

// The poller with several requests in flight against whatever the fuzzer
// sends: it never writes outside its areas, whatever order and content the
// replies have. Server, handoff and poller are made once (their 64 KiB
// images on the heap, not the fuzzer's stack); each input begins a new run.
void CheckPoller(std::uint16_t quantity, std::uint8_t unit, std::size_t piece, bool twoReads, unsigned inFlight,
                 const std::uint8_t* data, std::size_t size) {
  static FuzzServer server;
  static const auto handoff = std::make_unique<mb::ImageHandoff>();
  static const auto poller = std::make_unique<mb::PlcPoller>(server, *handoff);
  server.Serve(data, size, piece);
  mb::BridgeSettings& settings = SettingsFor(quantity, unit, twoReads, inFlight);
  poller->Configure(settings.Plcs[0]);
  poller->BeginRun();
  for (int cycle = 0; cycle < 3; ++cycle) {
    poller->RunCycle();
    server.Pause(poller->RetryAt());
  }
  const std::uint8_t* image = handoff->Latest().Image;
  static const std::uint8_t kZeros[ostrel::kPlcImageSize] = {};
  const std::vector<mb::ImageSpan> spans = mb::FilledSpans(settings);
  std::size_t at = 0;
  for (const mb::ImageSpan& span : spans) {
    if (span.Offset > at) Check(std::memcmp(image + at, kZeros, span.Offset - at) == 0, "image written outside the areas");
    at = span.Offset + span.Bytes;
  }
  Check(std::memcmp(image + at, kZeros, ostrel::kPlcImageSize - at) == 0, "image written above the areas");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  mb::ReadRequest request;
  request.TransactionId = 1;
  request.Quantity = static_cast<std::uint16_t>(data[0] % mb::kMaxRegistersPerRead + 1);
  request.UnitId = data[1];
  const std::size_t piece = (data[2] & 0x0F) + 1;
  const bool twoReads = (data[2] & 0x10) != 0;
  CheckParser(request, data + 3, size - 3);
  const unsigned inFlight = ((data[2] >> 5) & 0x07) * 2 + 1;
  CheckPoller(request.Quantity, request.UnitId, piece, twoReads, inFlight, data + 3, size - 3);
  return 0;
}
