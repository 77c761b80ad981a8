#include "s7_protocol.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "plc_image.h"
#include "protocol_hints.h"
#include "s7_codes.h"
#include "s7_header.h"

namespace ostrel::bridge::s7 {

namespace {

// What is left to say of a read when the PLC refused the job as a whole:
// its error class and code stand for every item's return code.
ReplyResult Refused(const PlannedRead& read, std::uint16_t code, AreaAnswer* answers) noexcept {
  ReplyResult result;
  result.Sound = true;
  result.Answers = read.Count;
  result.Answer = answers;
  for (std::size_t i = 0; i < read.Count; ++i) answers[i] = AreaAnswer{read.AreaIndex[i], code};
  return result;
}

bool InsideImage(const PlannedRead& read) noexcept {
  for (std::size_t i = 0; i < read.Count; ++i) {
    if (std::size_t{read.ImageOffset[i]} + read.Items[i].Count > kPlcImageSize) return false;
  }
  return true;
}

}  // namespace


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
  joiner_.Clear();
  diagnosis_.Forget();
  tpduBytes_ = 0;
  granted_ = SetupTerms{1, 0};
  reads_.clear();
  references_.clear();
}

// The PDU the bridge offers: what the TPDU the confirm allowed can carry,
// and a frame of kDefaultFrameBytes.
SetupTerms S7Protocol::Proposal() const noexcept {
  SetupTerms proposal;
  const std::size_t room = std::min(tpduBytes_ - kDataHeaderBytes, kDefaultFrameBytes - kPayloadOffset);
  proposal.PduBytes = static_cast<std::uint16_t>(std::min<std::size_t>(kProposedPduBytes, room));
  return proposal;
}

std::size_t S7Protocol::MostPduBytes() const noexcept {
  if (granted_.PduBytes != 0) return granted_.PduBytes;
  return tpduBytes_ != 0 ? Proposal().PduBytes : kProposedPduBytes;
}

// A PLC refuses a connection request for a TSAP it does not serve, which is
// what a wrong rack or slot asks for; a RemoteTsap key set outright is the
// one to check then.
void S7Protocol::SayUnconfirmed(const char* what) noexcept {
  const Tsaps& asked = settings_.Endpoints;
  if (asked.Remote == RemoteTsapOf(settings_.Type, settings_.Rack, settings_.Slot)) {
    diagnosis_.Say("%s: check Rack and Slot (asked: rack %u, slot %u, remote TSAP 0x%04X)", what,
                   unsigned{settings_.Rack}, unsigned{settings_.Slot}, unsigned{asked.Remote});
  } else {
    diagnosis_.Say("%s: check RemoteTsap (asked: remote TSAP 0x%04X, local TSAP 0x%04X)", what, unsigned{asked.Remote},
                   unsigned{asked.Local});
  }
}

void S7Protocol::SayEnding(const Ending& ending) noexcept {
  const bool disconnect = ending.What == Ending::Kind::Disconnect;
  const char* words = !ending.Coded ? nullptr : disconnect ? DisconnectReasonText(ending.Code) : RejectCauseText(ending.Code);
  char why[96];
  if (!ending.Coded) {
    std::snprintf(why, sizeof why, "no %s given", disconnect ? "reason" : "cause");
  } else {
    std::snprintf(why, sizeof why, "%s 0x%02X: %s", disconnect ? "reason" : "cause", unsigned{ending.Code},
                  words != nullptr ? words : "a code the standard does not name");
  }
  if (tpduBytes_ == 0 && disconnect) {
    char refused[sizeof why + 64];
    std::snprintf(refused, sizeof refused, "the PLC refuses the connection request (%s)", why);
    SayUnconfirmed(refused);
  } else if (disconnect) {
    diagnosis_.Say("the PLC closes the connection%s (%s)", granted_.PduBytes == 0 ? " at the setup communication" : "",
                   why);
  } else {
    diagnosis_.Say("the PLC rejects a TPDU of the bridge and so ends the connection (%s)", why);
  }
}

std::size_t S7Protocol::EncodeHandshake(std::size_t step, std::uint8_t* frame) {
  // Until the reply is taken, a failure of the step is the step's.
  if (step == kConnectStep) {
    SayUnconfirmed("the PLC does not confirm the connection request");
    return EncodeConnectRequest(settings_.Endpoints, frame);
  }
  if (step == kSetupStep && tpduBytes_ != 0) {
    diagnosis_.Say("the PLC confirmed the connection but does not answer the setup communication");
    return EncodeSetup(kSetupReference, Proposal(), frame);
  }
  return 0;
}

bool S7Protocol::TakeHandshakeReply(std::size_t step, const std::uint8_t* frame, std::size_t size) {
  if (step == kConnectStep) {
    tpduBytes_ = TakeConnectConfirm(frame, size);
    if (tpduBytes_ == 0) SayUnconfirmed("the PLC answers the connection request with no valid confirm");
    else diagnosis_.Forget();
    return tpduBytes_ != 0;
  }
  if (step != kSetupStep || tpduBytes_ == 0) return false;
  SetupTerms granted;
  if (!TakeSetupReply(kSetupReference, Proposal(), frame, size, granted)) {
    Payload payload;
    AckHeader header;
    if (UnwrapPdu(frame, size, payload) && ReadAckHeader(payload.Pdu, payload.Bytes, header) && header.Error != 0)
      diagnosis_.Say("the PLC refuses the setup communication (error 0x%04X)", unsigned{header.Error});
    else
      diagnosis_.Say("the PLC's answer to the setup communication does not answer it");
    return false;
  }
  diagnosis_.Forget();
  granted_ = granted;
  reads_ = PlanReads(areas_, granted_.PduBytes);
  references_.assign(reads_.size(), 0);
  return true;
}

std::size_t S7Protocol::EncodeRequest(std::size_t request, RequestId id, std::uint8_t* frame) {
  if (request >= reads_.size()) return 0;
  // The engine's ids wrap within LastRequestId(): 16 bits, a PDU reference.
  const auto reference = static_cast<std::uint16_t>(id);
  references_[request] = reference;
  const PlannedRead& read = reads_[request];
  return EncodeReadRequest(reference, read.Items, read.Count, frame);
}

std::size_t S7Protocol::FrameBytes(const std::uint8_t* header) const noexcept {
  const std::size_t bytes = TpktFrameBytes(header, kDefaultFrameBytes);
  if (bytes == 0 && LooksLikeModbusFrame(header, kTpktBytes)) diagnosis_.Say("%s", kLooksLikeModbusHint);
  return bytes;
}

FrameJoin S7Protocol::JoinFrame(const std::uint8_t*& frame, std::size_t& size) noexcept {
  const Ending ending = EndingOf(frame, size);
  if (ending.What != Ending::Kind::None) {
    joiner_.Clear();
    SayEnding(ending);
    return FrameJoin::Ends;
  }
  const FrameJoin join = joiner_.Take(frame, size, MostPduBytes());
  if (join == FrameJoin::Malformed)
    diagnosis_.Say("a PDU in several data TPDUs longer than the %u bytes granted, or broken off",
                   static_cast<unsigned>(MostPduBytes()));
  return join;
}

bool S7Protocol::ReplyId(const std::uint8_t* frame, std::size_t size, RequestId& id) const noexcept {
  Payload payload;
  std::uint16_t reference = 0;
  if (!UnwrapPdu(frame, size, payload) || !PduReference(payload.Pdu, payload.Bytes, reference)) return false;
  id = reference;
  return true;
}

ReplyResult S7Protocol::TakeReply(std::size_t request, const std::uint8_t* frame, std::size_t size,
                                  std::uint8_t* image) noexcept {
  ReplyResult result;
  if (request >= reads_.size()) return result;
  const PlannedRead& read = reads_[request];
  const ReadVerdict verdict = ParseReadReply(references_[request], read.Items, read.Count, frame, size);
  if (verdict.Fault != ReadFault::None || !InsideImage(read)) return result;
  if (verdict.JobError != 0) return Refused(read, verdict.JobError, answers_);
  result.Sound = true;
  result.Answers = read.Count;
  result.Answer = answers_;
  for (std::size_t i = 0; i < read.Count; ++i) {
    const ItemOutcome& item = verdict.Items[i];
    const bool placed = item.ReturnCode == kItemSuccess;
    if (placed) std::memcpy(image + read.ImageOffset[i], item.Data, read.Items[i].Count);
    answers_[i] = AreaAnswer{read.AreaIndex[i], static_cast<std::uint16_t>(placed ? 0 : item.ReturnCode)};
  }
  return result;
}

std::unique_ptr<PlcProtocol> MakeS7Protocol() { return std::make_unique<S7Protocol>(); }

}  // namespace ostrel::bridge::s7
