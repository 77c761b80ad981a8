// The Modbus/TCP reply parser and the protocol's placement of a reply, at
// their own entry: no poll cycle around them, so that the fuzzer spends its
// time on the bytes a server could send. Input: the quantity (1 + byte % the
// table's most per read), the unit id, the table (low 2 bits), then one frame
// as the server sends it. Checked: the parser's verdict keeps to the bytes it
// was given and is the same for the frame alone and the frame with more
// behind it; the framing gives no size beyond a frame's; the protocol writes
// the image only from a sound reply, only its area's bytes, and exactly the
// bytes the parser found; a hint for another protocol only for what looks
// like one. (fuzz_modbus_cycle drives the whole poll cycle.)
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "modbus_frame.h"
#include "modbus_protocol.h"
#include "plc_image.h"
#include "protocol_hints.h"

namespace mb = ostrel::bridge;

namespace {

// The area's image bytes begin here; the bytes around them must stay as they were.
constexpr std::uint32_t kAreaOffset = 256;
constexpr std::size_t kWatchedBytes = 1024;
constexpr std::uint16_t kFirst = 1000;
constexpr std::uint8_t kFillByte = 0xA5;

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz_modbus_reply: %s\n", what);
    std::abort();
  }
}

void CheckParser(const mb::ReadRequest& request, const std::uint8_t* bytes, std::size_t size) {
  const mb::ReplyVerdict verdict = mb::ParseReadReply(request, bytes, size);
  const std::size_t dataBytes = mb::DataBytesOf(request.Function, request.Quantity);
  switch (verdict.Status) {
    case mb::ReplyStatus::Incomplete:
      Check(verdict.FrameSize > size, "incomplete with every byte there");
      Check(verdict.FrameSize <= mb::kMaxFrameSize, "asks for more than a frame can have");
      break;
    case mb::ReplyStatus::Registers:
      Check(verdict.FrameSize == mb::kRegistersOffset + dataBytes, "a data frame of another size");
      Check(verdict.FrameSize <= size, "data beyond the bytes given");
      Check(verdict.RegisterBytes == bytes + mb::kRegistersOffset, "data elsewhere");
      break;
    case mb::ReplyStatus::Exception:
      Check(verdict.FrameSize == mb::kExceptionFrameSize && verdict.FrameSize <= size, "exception frame size");
      Check(bytes[mb::kFunctionOffset] == (request.Function | mb::kExceptionFlag), "exception function");
      break;
    case mb::ReplyStatus::Malformed:
      Check(verdict.Fault != mb::ReplyFault::None, "malformed without a fault");
      break;
  }
  // The bytes behind a complete frame do not change the verdict. (A header
  // that fails may give a length too small for any frame.)
  if (verdict.Status != mb::ReplyStatus::Incomplete && verdict.FrameSize >= mb::kHeaderSize &&
      verdict.FrameSize <= size) {
    const mb::ReplyVerdict alone = mb::ParseReadReply(request, bytes, verdict.FrameSize);
    Check(alone.Status == verdict.Status && alone.Fault == verdict.Fault, "verdict depends on bytes behind the frame");
  }
}

class Keys final : public mb::SectionKeys {
 public:
  explicit Keys(std::map<std::string, std::string> values) : values_(std::move(values)) {}
  std::string Take(const char* key) override { return values_.count(key) ? values_[key] : std::string(); }
  void Reject(const char*, const std::string&, const std::string&) override {}

 private:
  std::map<std::string, std::string> values_;
};

constexpr const char* kTableNames[] = {"Holding", "Input", "Coils", "Discrete"};
constexpr std::uint8_t kFunctions[] = {mb::kReadHoldingRegisters, mb::kReadInputRegisters, mb::kReadCoils,
                                       mb::kReadDiscreteInputs};

// One protocol per table and quantity, made when first asked for: one area
// of one read at kAreaOffset, of unit kProtocolUnit.
constexpr std::uint8_t kProtocolUnit = 1;
mb::ModbusProtocol& ProtocolFor(unsigned table, std::uint16_t quantity) {
  static std::map<std::uint32_t, std::unique_ptr<mb::ModbusProtocol>> made;
  const std::uint32_t key = table << 16 | quantity;
  std::unique_ptr<mb::ModbusProtocol>& protocol = made[key];
  if (!protocol) {
    protocol = std::make_unique<mb::ModbusProtocol>();
    Keys plc({{"UnitId", std::to_string(kProtocolUnit)}});
    protocol->ReadPlcKeys(plc);
    Keys area({{"Table", kTableNames[table]}, {"First", std::to_string(kFirst)}, {"Count", std::to_string(quantity)},
               {"ImageOffset", std::to_string(kAreaOffset)}});
    mb::AreaPlacement placement;
    std::string why;
    Check(protocol->AddArea(area, placement, why), "the fuzzer's area refused");
    Check(protocol->RequestCount() == 1, "the area takes more than one read");
  }
  return *protocol;
}

// The protocol leaves the id to the engine: its verdict is the parser's for
// a request of the frame's own id.
void CheckProtocol(mb::ModbusProtocol& protocol, mb::ReadRequest request, const std::uint8_t* frame,
                   std::size_t size) {
  request.UnitId = kProtocolUnit;
  if (size >= 2) request.TransactionId = static_cast<std::uint16_t>(frame[0] << 8 | frame[1]);
  if (size >= mb::kHeaderSize) {
    const std::size_t frameBytes = protocol.FrameBytes(frame);
    Check(frameBytes == 0 || (frameBytes >= mb::kHeaderSize + 1 && frameBytes <= mb::kMaxFrameSize),
          "a frame size the protocol does not allow");
    const char* hint = protocol.TakeDiagnosis();
    Check(hint == nullptr || (frameBytes == 0 && mb::LooksLikeS7Frame(frame, mb::kHeaderSize)),
          "a hint for what looks like no other protocol");
  }
  static std::uint8_t image[ostrel::kPlcImageSize];
  std::memset(image, kFillByte, kWatchedBytes);
  std::uint8_t encoded[mb::kDefaultFrameBytes];
  protocol.EncodeRequest(0, request.TransactionId, encoded);
  const mb::ReplyResult result = protocol.TakeReply(0, frame, size, image);
  const mb::ReplyVerdict verdict = mb::ParseReadReply(request, frame, size);
  const std::size_t dataBytes = mb::DataBytesOf(request.Function, request.Quantity);
  const bool placed = result.Sound && result.Answers == 1 && result.Answer[0].Code == 0;
  if (result.Sound) {
    Check(verdict.FrameSize == size, "a sound reply with bytes behind it");
    Check(placed == (verdict.Status == mb::ReplyStatus::Registers), "placed without data, or data not placed");
  }
  for (std::size_t at = 0; at < kWatchedBytes; ++at) {
    const bool inArea = at >= kAreaOffset && at < kAreaOffset + dataBytes;
    const std::uint8_t want = placed && inArea ? verdict.RegisterBytes[at - kAreaOffset] : kFillByte;
    Check(image[at] == want, placed && inArea ? "an area byte is not the reply's" : "written outside the area");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kHead = 3;
  if (size < kHead) return 0;
  const unsigned table = data[2] & 0x03;
  mb::ReadRequest request;
  request.Function = kFunctions[table];
  // Registers 1..125; bits 1..255 and the most, 2000.
  const bool bits = mb::ReadsBits(request.Function);
  request.Quantity = static_cast<std::uint16_t>(bits ? (data[0] == 0xFF ? mb::kMaxBitsPerRead : data[0] + 1)
                                                     : data[0] % mb::kMaxRegistersPerRead + 1);
  request.TransactionId = 1;
  request.UnitId = data[1];
  // An exact-size copy, so that AddressSanitizer sees any read past the end.
  const std::size_t frameSize = size - kHead;
  std::unique_ptr<std::uint8_t[]> frame(new std::uint8_t[frameSize > 0 ? frameSize : 1]);
  if (frameSize > 0) std::memcpy(frame.get(), data + kHead, frameSize);
  CheckParser(request, frame.get(), frameSize);
  CheckProtocol(ProtocolFor(table, request.Quantity), request, frame.get(), frameSize);
  return 0;
}
