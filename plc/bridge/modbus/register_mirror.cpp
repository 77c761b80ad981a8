#include "register_mirror.h"

#include <cstring>

namespace ostrel::bridge {

RegisterMirror::RegisterMirror(ModbusTransport& transport) noexcept : transport_(transport) {}

void RegisterMirror::Configure(const BridgeSettings& settings) {
  unitId_ = settings.UnitId;
  areas_ = settings.Areas;
  timeoutMs_ = settings.TimeoutMs;
  backoff_.Reset(settings.ReconnectMs, settings.ReconnectMaxMs);
  configured_ = true;
}

void RegisterMirror::ResetStatus() noexcept { status_ = LinkStatus{}; }

bool RegisterMirror::BeginRun() noexcept {
  transport_.Close();
  ResetStatus();
  // The user starts a run now: whatever failed before, try at once.
  backoff_.Succeeded();
  const Ticks deadline = transport_.Now() + timeoutMs_;
  if (Connect(deadline)) return true;
  CountFailure(FailureOfOpen(deadline));
  return false;
}

const std::uint8_t* RegisterMirror::Refresh() noexcept {
  ReadAreas(image_);
  return image_;
}

CycleOutcome RegisterMirror::ReadAreas(std::uint8_t* image) noexcept {
  CycleOutcome outcome;
  const Ticks start = transport_.Now();
  const Ticks deadline = start + timeoutMs_;
  if (!transport_.IsOpen()) {
    if (!backoff_.MayTry(start)) return outcome;
    if (!Connect(deadline)) {
      outcome.Result = CycleOutcome::Kind::Failed;
      outcome.Failure = FailureOfOpen(deadline);
      CountFailure(outcome.Failure);
      return outcome;
    }
    outcome.Connected = true;
  }
  // The data's age counts from the cycle's first reply, its oldest data.
  Ticks firstReply = start;
  bool replied = false;
  for (std::size_t area = 0; area < areas_.size(); ++area) {
    const std::uint8_t function = FunctionOf(areas_[area].Table);
    for (int index = 0; index < ReadCountOf(areas_[area]); ++index) {
      const Exchange exchange = ReadPart(function, AreaReadAt(areas_[area], index), image, deadline);
      if (exchange != Exchange::Broken && !replied) {
        firstReply = transport_.Now();
        replied = true;
      }
      switch (exchange) {
        case Exchange::Answered:
          break;
        case Exchange::Refused:
          outcome.ExceptionCode = lastExceptionCode_;
          outcome.ExceptionArea = static_cast<int>(area);
          if (area < static_cast<std::size_t>(kMaxAreas)) outcome.AreaExceptions[area] = lastExceptionCode_;
          status_.LastException = lastExceptionCode_;
          CountFailure(LinkFailure::Exception);
          break;
        case Exchange::Broken:
          Drop();
          outcome.Result = CycleOutcome::Kind::Failed;
          outcome.Failure = lastExchangeFailure_;
          CountFailure(outcome.Failure);
          return outcome;
      }
    }
  }
  backoff_.Succeeded();
  outcome.Result = CycleOutcome::Kind::Complete;
  status_.State = LinkState::Current;
  status_.DataTick = firstReply;
  ++status_.Cycles;
  return outcome;
}

void RegisterMirror::CountFailure(LinkFailure failure) noexcept {
  if (status_.Failures < kStatusWordMax) ++status_.Failures;
  status_.LastFailure = failure;
  if (failure != LinkFailure::Exception && status_.State == LinkState::Current) status_.State = LinkState::Stale;
}

LinkFailure RegisterMirror::FailureOfOpen(Ticks deadline) const noexcept {
  if (!transport_.HasServer()) return LinkFailure::Unresolved;
  return TickReached(transport_.Now(), deadline) ? LinkFailure::Timeout : LinkFailure::Closed;
}

bool RegisterMirror::Connect(Ticks deadline) noexcept {
  if (transport_.Open(deadline)) return true;
  Drop();
  return false;
}

void RegisterMirror::Drop() noexcept {
  transport_.Close();
  backoff_.Failed(transport_.Now());
}

// A reply that does not answer this very request means the stream is out of
// step (a late answer to a request that timed out, or a faulty server): no
// later byte on it can be trusted, so the caller drops the connection. A
// timeout drops it too, so no late answer is ever taken for a newer request.
RegisterMirror::Exchange RegisterMirror::ReadPart(std::uint8_t function, const AreaRead& part, std::uint8_t* image,
                                                  Ticks deadline) noexcept {
  ReadRequest request;
  request.TransactionId = ++lastTransactionId_;
  request.UnitId = unitId_;
  request.Function = function;
  request.FirstRegister = part.First;
  request.Quantity = part.Quantity;
  std::uint8_t frame[kReadRequestSize];
  EncodeReadRequest(request, frame);
  lastExchangeFailure_ = LinkFailure::Closed;
  if (!transport_.Send(frame, sizeof frame, deadline)) return Exchange::Broken;

  std::size_t have = 0;
  for (;;) {
    const ReplyVerdict verdict = ParseReadReply(request, reply_, have);
    switch (verdict.Status) {
      case ReplyStatus::Registers: {
        // Areas are checked against the image when they are configured.
        const std::size_t bytes = DataBytesOf(function, part.Quantity);
        if (std::size_t{part.ImageOffset} + bytes <= kPlcImageSize)
          std::memcpy(image + part.ImageOffset, verdict.RegisterBytes, bytes);
        return Exchange::Answered;
      }
      case ReplyStatus::Exception:
        // The server is well and refused only this read: its part keeps its values.
        lastExceptionCode_ = verdict.ExceptionCode;
        return Exchange::Refused;
      case ReplyStatus::Malformed:
        lastExchangeFailure_ = LinkFailure::Malformed;
        return Exchange::Broken;
      case ReplyStatus::Incomplete:
        break;
    }
    lastExchangeFailure_ = LinkFailure::Malformed;
    if (verdict.FrameSize > sizeof reply_ || verdict.FrameSize <= have) return Exchange::Broken;
    const std::size_t wanted = verdict.FrameSize - have;
    const Received received = transport_.Receive(reply_ + have, wanted, deadline);
    if (received.Outcome == IoOutcome::TimedOut) lastExchangeFailure_ = LinkFailure::Timeout;
    else if (received.Outcome == IoOutcome::Failed) lastExchangeFailure_ = LinkFailure::Closed;
    if (received.Outcome != IoOutcome::Done || received.Bytes == 0 || received.Bytes > wanted) return Exchange::Broken;
    have += received.Bytes;
  }
}

}  // namespace ostrel::bridge
