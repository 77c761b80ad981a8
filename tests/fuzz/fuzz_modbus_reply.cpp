// The Modbus reply parser and the register mirror on any bytes a server could
// send. Input: 2 bytes choosing the request (quantity, unit), 1 byte choosing
// how the stream is cut into pieces (low 4 bits) and whether the mirror reads
// 125 more registers first (bit 4), then the bytes the server sends.
// Checked: the parser's verdict keeps to the bytes it was given and is the
// same for the frame alone and the frame with more behind it; the mirror only
// ever writes the registers it asked for, and only what a well-formed answer
// carried.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "modbus_frame.h"
#include "register_mirror.h"

namespace mb = ostrel::bridge;

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz_modbus_reply: %s\n", what);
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
class FuzzServer final : public mb::ModbusTransport {
 public:
  FuzzServer(const std::uint8_t* data, std::size_t size, std::size_t piece) : data_(data), size_(size), piece_(piece) {}
  mb::Ticks Now() const override { return now_; }
  bool IsOpen() const override { return open_; }
  bool Open(mb::Ticks) override { return open_ = true; }
  void Close() override { open_ = false; }
  bool Send(const std::uint8_t*, std::size_t, mb::Ticks) override { return open_; }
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

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t piece_;
  std::size_t at_ = 0;
  mb::Ticks now_ = 1;
  bool open_ = false;
};

void CheckMirror(std::uint16_t quantity, std::uint8_t unit, std::size_t piece, bool twoReads,
                 const std::uint8_t* data, std::size_t size) {
  FuzzServer server(data, size, piece);
  // The mirror holds the 64 KiB image: on the heap, not the fuzzer's stack.
  auto mirror = std::make_unique<mb::RegisterMirror>(server);
  mb::BridgeSettings settings;
  settings.UnitId = unit;
  constexpr std::uint16_t kFirst = 1000;
  settings.Range = {kFirst, static_cast<std::uint16_t>(twoReads ? mb::kMaxRegistersPerRead + quantity : quantity)};
  settings.Areas = {mb::HoldingAreaOf(settings.Range.First, settings.Range.Count)};
  mirror->Configure(settings);
  mirror->BeginRun();
  for (int step = 0; step < 3; ++step) {
    const std::uint8_t* image = mirror->Refresh();
    Check(image == mirror->Image(), "refresh returned another address");
  }
  const std::uint8_t* image = mirror->Image();
  const std::size_t begin = std::size_t{kFirst} * 2;
  const std::size_t end = begin + std::size_t{settings.Range.Count} * 2;
  static const std::uint8_t kZeros[ostrel::kPlcImageSize] = {};
  Check(std::memcmp(image, kZeros, begin) == 0, "image written below the range");
  Check(std::memcmp(image + end, kZeros, ostrel::kPlcImageSize - end) == 0, "image written above the range");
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
  CheckMirror(request.Quantity, request.UnitId, piece, twoReads, data + 3, size - 3);
  return 0;
}
