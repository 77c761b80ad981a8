// The S7 reply parsers and the protocol's placement on any bytes a PLC could
// send. Input: the item count n (1 + byte % 20), n items of 8 bytes (area,
// block, start in 24 bits, count 1..942), the PDU reference (2 bytes), then the
// frame the PLC sends; the seeds are replies of snap7's server captured by
// tests/s7peer/s7_wire_client --capture. Checked: a read reply's verdict
// points only at bytes inside the frame, a success at exactly its item's
// bytes; the connection confirm and setup reply grant only what the
// protocol allows; and the protocol, given the items as its areas, writes
// the image only inside those areas, only from a sound reply, and exactly
// the bytes the parser found. The same bytes, cut into TPKT packets as the
// frame reader cuts them, go through the protocol's joining of data TPDUs:
// a joined PDU is never longer than the PDU granted, is a frame the parsers
// take as one whole data TPDU, and a packet that ends the connection says why.
// Each protocol is made once, for the items it reads: making one for every
// input cost more than all the parsing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "iso_ending.h"
#include "iso_frame.h"
#include "plc_image.h"
#include "protocol_hints.h"
#include "s7_protocol.h"
#include "s7_read.h"
#include "s7_setup.h"

namespace s7 = ostrel::bridge::s7;
namespace bridge = ostrel::bridge;

namespace {

constexpr std::size_t kItemBytes = 8;
constexpr std::uint16_t kGrantedPdu = 960;

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz_s7_reply: %s\n", what);
    std::abort();
  }
}

s7::ReadItem ItemOf(const std::uint8_t* at) {
  s7::ReadItem item;
  item.Area = static_cast<s7::MemoryArea>(at[0]);
  item.Block = static_cast<std::uint16_t>(at[1] << 8 | at[2]);
  item.Start = (std::uint32_t{at[3]} << 16 | std::uint32_t{at[4]} << 8 | at[5]) % s7::kAddressableBytes;
  const unsigned count = static_cast<unsigned>(at[6] << 8 | at[7]);
  item.Count = static_cast<std::uint16_t>(count == 0 ? 1 : (count - 1) % s7::LimitsOf(kGrantedPdu).BytesPerItem + 1);
  return item;
}

void CheckParser(std::uint16_t reference, const std::vector<s7::ReadItem>& items, const std::uint8_t* frame,
                 std::size_t size) {
  const s7::ReadVerdict verdict = s7::ParseReadReply(reference, items.data(), items.size(), frame, size);
  if (verdict.Fault != s7::ReadFault::None || verdict.JobError != 0) return;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const s7::ItemOutcome& item = verdict.Items[i];
    Check(item.ReturnCode != 0, "an item taken with the reserved return code");
    if (item.ReturnCode != s7::kItemSuccess) {
      Check(item.Data == nullptr, "a refused item with data");
      continue;
    }
    Check(item.Data >= frame && item.Data + items[i].Count <= frame + size, "an item's bytes outside the frame");
  }
}

void CheckHandshake(std::uint16_t reference, const std::uint8_t* frame, std::size_t size) {
  const std::size_t tpdu = s7::TakeConnectConfirm(frame, size);
  Check(tpdu == 0 || (tpdu >= 128 && tpdu <= 8192 && (tpdu & (tpdu - 1)) == 0), "a TPDU size no class 0 has");
  const s7::SetupTerms proposal;
  s7::SetupTerms granted;
  if (s7::TakeSetupReply(reference, proposal, frame, size, granted)) {
    Check(granted.ParallelJobs >= 1 && granted.ParallelJobs <= proposal.ParallelJobs, "jobs beyond the proposal");
    Check(granted.PduBytes >= s7::kLeastPduBytes && granted.PduBytes <= proposal.PduBytes, "a PDU beyond the proposal");
  }
}

class Keys final : public bridge::SectionKeys {
 public:
  explicit Keys(std::map<std::string, std::string> values) : values_(std::move(values)) {}
  std::string Take(const char* key) override { return values_.count(key) ? values_[key] : std::string(); }
  void Reject(const char*, const std::string&, const std::string&) override {}

 private:
  std::map<std::string, std::string> values_;
};

const char* AreaWord(s7::MemoryArea area) {
  switch (area) {
    case s7::MemoryArea::Inputs: return "I";
    case s7::MemoryArea::Flags: return "M";
    case s7::MemoryArea::DataBlock: return "DB";
    case s7::MemoryArea::Outputs: break;
  }
  return "Q";
}

// The items as the protocol's areas, side by side from image byte 0; false
// when the protocol would not plan them as the one request they are.
bool ProtocolFor(const std::vector<s7::ReadItem>& items, s7::S7Protocol& protocol) {
  std::uint32_t offset = 0;
  for (const s7::ReadItem& item : items) {
    const s7::MemoryArea area = item.Area;
    if (area != s7::MemoryArea::Inputs && area != s7::MemoryArea::Outputs && area != s7::MemoryArea::Flags &&
        !(area == s7::MemoryArea::DataBlock && item.Block != 0))
      return false;
    Keys keys({{"Area", AreaWord(area)}, {"DB", std::to_string(item.Block)}, {"Start", std::to_string(item.Start)},
               {"Count", std::to_string(item.Count)}, {"ImageOffset", std::to_string(offset)}});
    bridge::AreaPlacement placement;
    std::string why;
    if (!protocol.AddArea(keys, placement, why)) return false;
    offset += item.Count;
  }
  std::uint8_t frame[bridge::kDefaultFrameBytes];
  protocol.Reset();
  protocol.EncodeHandshake(s7::kConnectStep, frame);
  const std::uint8_t confirm[] = {0x03, 0x00, 0x00, 0x0E, 0x09, 0xD0, 0x00, 0x01, 0x00, 0x01, 0x00, 0xC0, 0x01, 0x0A};
  const std::uint8_t setup[] = {0x03, 0x00, 0x00, 0x1B, 0x02, 0xF0, 0x80, 0x32, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00,
                                0x08, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x00, 0x00, 0x01, 0x00, 0x01, 0x03, 0xC0};
  Check(protocol.TakeHandshakeReply(s7::kConnectStep, confirm, sizeof confirm), "the canned confirm refused");
  Check(protocol.TakeHandshakeReply(s7::kSetupStep, setup, sizeof setup), "the canned setup reply refused");
  if (protocol.RequestCount() != 1 || protocol.Planned(0).Count != items.size()) return false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const s7::ReadItem& planned = protocol.Planned(0).Items[i];
    if (planned.Start != items[i].Start || planned.Count != items[i].Count) return false;
  }
  return true;
}

// The protocols made so far, by their items' bytes; null where the items
// make no protocol of one request. Forgotten wholesale when many have piled up.
s7::S7Protocol* CachedProtocolFor(const std::vector<s7::ReadItem>& items) {
  constexpr std::size_t kMostKept = 4096;
  static std::map<std::string, std::unique_ptr<s7::S7Protocol>> made;
  std::string key;
  for (const s7::ReadItem& item : items) {
    key.append(reinterpret_cast<const char*>(&item.Area), 1);
    key.append(reinterpret_cast<const char*>(&item.Block), sizeof item.Block);
    key.append(reinterpret_cast<const char*>(&item.Start), sizeof item.Start);
    key.append(reinterpret_cast<const char*>(&item.Count), sizeof item.Count);
  }
  if (made.size() > kMostKept && made.count(key) == 0) made.clear();
  auto found = made.find(key);
  if (found != made.end()) return found->second.get();
  auto protocol = std::make_unique<s7::S7Protocol>();
  if (!ProtocolFor(items, *protocol)) protocol.reset();
  return made.emplace(key, std::move(protocol)).first->second.get();
}

// The bytes as the PLC's stream: TPKT packets one after another, each
// through JoinFrame as the frame reader hands it over.
void CheckJoining(s7::S7Protocol& protocol, const std::uint8_t* bytes, std::size_t size) {
  const std::size_t most = protocol.Granted().PduBytes;
  std::size_t at = 0;
  while (size - at >= s7::kTpktBytes) {
    const std::size_t frameBytes = protocol.FrameBytes(bytes + at);
    const char* hint = protocol.TakeDiagnosis();
    if (frameBytes == 0) {
      Check(hint == nullptr || bridge::LooksLikeModbusFrame(bytes + at, s7::kTpktBytes), "a hint for no Modbus header");
      return;
    }
    Check(hint == nullptr, "a hint for a frame taken");
    if (frameBytes > size - at) return;
    const std::uint8_t* frame = bytes + at;
    std::size_t joinedBytes = frameBytes;
    const bridge::FrameJoin join = protocol.JoinFrame(frame, joinedBytes);
    at += frameBytes;
    const char* why = protocol.TakeDiagnosis();
    switch (join) {
      case bridge::FrameJoin::Part: Check(why == nullptr, "words for a part"); break;
      case bridge::FrameJoin::Malformed: Check(why != nullptr, "a broken unit without words"); return;
      case bridge::FrameJoin::Ends:
        Check(why != nullptr && s7::EndingOf(bytes + at - frameBytes, frameBytes).What != s7::Ending::Kind::None,
              "an end without its words, or of no ending TPDU");
        return;
      case bridge::FrameJoin::Whole: {
        Check(why == nullptr, "words for a whole frame");
        const bool inside = frame >= bytes && frame + joinedBytes <= bytes + size;
        if (inside) break;  // handed on as it came
        s7::Payload payload;
        Check(s7::UnwrapPdu(frame, joinedBytes, payload), "a joined PDU that is no whole data TPDU");
        Check(payload.Bytes <= most, "a joined PDU longer than the PDU granted");
        break;
      }
    }
  }
}

void CheckProtocol(std::uint16_t reference, const std::vector<s7::ReadItem>& items, const std::uint8_t* frame,
                   std::size_t size) {
  s7::S7Protocol* protocol = CachedProtocolFor(items);
  if (protocol == nullptr) return;
  {
    // A copy, so that a unit left open does not carry over to the next input.
    s7::S7Protocol joining = *protocol;
    CheckJoining(joining, frame, size);
  }
  std::uint8_t request[bridge::kDefaultFrameBytes];
  protocol->EncodeRequest(0, reference, request);
  static std::uint8_t image[ostrel::kPlcImageSize];
  static std::uint8_t before[ostrel::kPlcImageSize];
  std::memset(image, 0xA5, sizeof image);
  std::memcpy(before, image, sizeof image);
  const bridge::ReplyResult result = protocol->TakeReply(0, frame, size, image);
  const s7::ReadVerdict verdict = s7::ParseReadReply(reference, items.data(), items.size(), frame, size);
  if (!result.Sound) {
    Check(std::memcmp(image, before, sizeof image) == 0, "an unsound reply wrote the image");
    return;
  }
  Check(result.Answers == items.size(), "an answer count other than the items'");
  std::size_t offset = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const bool placed = result.Answer[i].Code == 0;
    Check(placed == (verdict.JobError == 0 && verdict.Items[i].ReturnCode == s7::kItemSuccess), "code and data disagree");
    const std::uint8_t* want = placed ? verdict.Items[i].Data : before + offset;
    Check(std::memcmp(image + offset, want, items[i].Count) == 0, "an area's bytes are not the reply's");
    offset += items[i].Count;
  }
  Check(std::memcmp(image + offset, before + offset, sizeof image - offset) == 0, "written outside the areas");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t count = data[0] % s7::kMaxItemsPerRead + 1;
  const std::size_t head = 1 + count * kItemBytes + 2;
  if (size < head) return 0;
  std::vector<s7::ReadItem> items;
  for (std::size_t i = 0; i < count; ++i) items.push_back(ItemOf(data + 1 + i * kItemBytes));
  const std::uint16_t reference = static_cast<std::uint16_t>(data[head - 2] << 8 | data[head - 1]);
  // An exact-size copy, so that AddressSanitizer sees any read past the end.
  const std::size_t frameSize = size - head;
  std::unique_ptr<std::uint8_t[]> frame(new std::uint8_t[frameSize > 0 ? frameSize : 1]);
  if (frameSize > 0) std::memcpy(frame.get(), data + head, frameSize);
  CheckParser(reference, items, frame.get(), frameSize);
  CheckHandshake(reference, frame.get(), frameSize);
  CheckProtocol(reference, items, frame.get(), frameSize);
  return 0;
}
