#include "s7_protocol.h"

#include <algorithm>
#include <cstring>

#include "plc_image.h"
#include "s7_codes.h"

namespace ostrel::bridge::s7 {

namespace {

// What is left to say of a read when the PLC refused the job as a whole:
// its error class and code stand for every item's return code.
ReplyResult Refused(const PlannedRead& read, std::uint16_t code) noexcept {
  ReplyResult result;
  result.Sound = true;
  result.Answers = read.Count;
  for (std::size_t i = 0; i < read.Count; ++i) result.Answer[i] = AreaAnswer{read.AreaIndex[i], code};
  return result;
}

bool InsideImage(const PlannedRead& read) noexcept {
  for (std::size_t i = 0; i < read.Count; ++i) {
    if (std::size_t{read.ImageOffset[i]} + read.Items[i].Count > kPlcImageSize) return false;
  }
  return true;
}

}  // namespace

static_assert(kMaxItemsPerRead <= kMaxAnswersPerReply, "every item of a reply has an answer");

void S7Protocol::ReadPlcKeys(SectionKeys& keys) { settings_ = ReadPlcSettings(keys); }

bool S7Protocol::AddArea(SectionKeys& keys, AreaPlacement& placement, std::string& why) {
  S7Area area;
  if (!ReadAreaSettings(keys, area, why)) return false;
  areas_.push_back(area);
  placement.ImageOffset = area.ImageOffset;
  placement.ImageBytes = area.Count;
  return true;
}

void S7Protocol::DropLastArea() {
  if (!areas_.empty()) areas_.pop_back();
}

// The engine adds each area's DescribeArea() and placement behind it.
std::string S7Protocol::Describe() const { return DescribePlcSettings(settings_); }

std::string S7Protocol::DescribeArea(std::size_t area) const {
  return area < areas_.size() ? DescribeS7Area(areas_[area]) : std::string();
}

// The item an answer stands for, in the area's own words.
std::string S7Protocol::DescribePart(std::size_t request, std::size_t answer, std::size_t area) const {
  if (request >= reads_.size() || answer >= reads_[request].Count || reads_[request].AreaIndex[answer] != area)
    return DescribeArea(area);
  const ReadItem& item = reads_[request].Items[answer];
  return DescribeS7Area(S7Area{item.Area, item.Block, item.Start, item.Count, 0});
}

std::string S7Protocol::DescribeCode(std::uint16_t code) const { return DescribeS7Code(code); }

void S7Protocol::Reset() {
  tpduBytes_ = 0;
  granted_ = SetupTerms{1, 0};
  reads_.clear();
  references_.clear();
}

// The PDU the bridge offers: what the TPDU the confirm allowed can carry,
// and a frame of kMaxFrameBytes.
SetupTerms S7Protocol::Proposal() const noexcept {
  SetupTerms proposal;
  const std::size_t room = std::min(tpduBytes_ - kDataHeaderBytes, kMaxFrameBytes - kPayloadOffset);
  proposal.PduBytes = static_cast<std::uint16_t>(std::min<std::size_t>(kProposedPduBytes, room));
  return proposal;
}

std::size_t S7Protocol::EncodeHandshake(std::size_t step, std::uint8_t* frame) {
  if (step == kConnectStep) return EncodeConnectRequest(settings_.Endpoints, frame);
  if (step == kSetupStep && tpduBytes_ != 0) return EncodeSetup(kSetupReference, Proposal(), frame);
  return 0;
}

bool S7Protocol::TakeHandshakeReply(std::size_t step, const std::uint8_t* frame, std::size_t size) {
  if (step == kConnectStep) {
    tpduBytes_ = TakeConnectConfirm(frame, size);
    return tpduBytes_ != 0;
  }
  if (step != kSetupStep || tpduBytes_ == 0) return false;
  SetupTerms granted;
  if (!TakeSetupReply(kSetupReference, Proposal(), frame, size, granted)) return false;
  granted_ = granted;
  reads_ = PlanReads(areas_, granted_.PduBytes);
  references_.assign(reads_.size(), 0);
  return true;
}

std::size_t S7Protocol::EncodeRequest(std::size_t request, std::uint16_t id, std::uint8_t* frame) {
  if (request >= reads_.size()) return 0;
  references_[request] = id;
  const PlannedRead& read = reads_[request];
  return EncodeReadRequest(id, read.Items, read.Count, frame);
}

std::size_t S7Protocol::FrameBytes(const std::uint8_t* header) const noexcept {
  return TpktFrameBytes(header, kMaxFrameBytes);
}

bool S7Protocol::ReplyId(const std::uint8_t* frame, std::size_t size, std::uint16_t& id) const noexcept {
  Payload payload;
  return UnwrapPdu(frame, size, payload) && PduReference(payload.Pdu, payload.Bytes, id);
}

ReplyResult S7Protocol::TakeReply(std::size_t request, const std::uint8_t* frame, std::size_t size,
                                  std::uint8_t* image) noexcept {
  ReplyResult result;
  if (request >= reads_.size()) return result;
  const PlannedRead& read = reads_[request];
  const ReadVerdict verdict = ParseReadReply(references_[request], read.Items, read.Count, frame, size);
  if (verdict.Fault != ReadFault::None || !InsideImage(read)) return result;
  if (verdict.JobError != 0) return Refused(read, verdict.JobError);
  result.Sound = true;
  result.Answers = read.Count;
  for (std::size_t i = 0; i < read.Count; ++i) {
    const ItemOutcome& item = verdict.Items[i];
    const bool placed = item.ReturnCode == kItemSuccess;
    if (placed) std::memcpy(image + read.ImageOffset[i], item.Data, read.Items[i].Count);
    result.Answer[i] = AreaAnswer{read.AreaIndex[i], static_cast<std::uint16_t>(placed ? 0 : item.ReturnCode)};
  }
  return result;
}

std::unique_ptr<PlcProtocol> MakeS7Protocol() { return std::make_unique<S7Protocol>(); }

}  // namespace ostrel::bridge::s7
