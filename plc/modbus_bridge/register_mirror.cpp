#include "register_mirror.h"

#include "register_image.h"

namespace ostrel::modbus {

RegisterMirror::RegisterMirror(ModbusTransport& transport) noexcept : transport_(transport) {}

void RegisterMirror::Configure(const BridgeSettings& settings) noexcept {
  unitId_ = settings.UnitId;
  range_ = settings.Range;
  timeoutMs_ = settings.TimeoutMs;
  backoff_.Reset(settings.ReconnectMs, settings.ReconnectMaxMs);
  configured_ = true;
}

bool RegisterMirror::BeginRun() noexcept {
  transport_.Close();
  // The user starts a run now: whatever failed before, try at once.
  backoff_.Succeeded();
  return Connect(transport_.Now() + timeoutMs_);
}

const std::uint8_t* RegisterMirror::Refresh() noexcept {
  const Ticks deadline = transport_.Now() + timeoutMs_;
  if (!transport_.IsOpen()) {
    if (!backoff_.MayTry(transport_.Now()) || !Connect(deadline)) return image_;
  }
  for (int index = 0; index < ReadCount(range_); ++index) {
    if (ReadPart(ReadAt(range_, index), deadline) == Exchange::Broken) {
      Drop();
      return image_;
    }
  }
  backoff_.Succeeded();
  return image_;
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
RegisterMirror::Exchange RegisterMirror::ReadPart(RegisterRange part, Ticks deadline) noexcept {
  ReadRequest request;
  request.TransactionId = ++lastTransactionId_;
  request.UnitId = unitId_;
  request.FirstRegister = part.First;
  request.Quantity = part.Count;
  std::uint8_t frame[kReadRequestSize];
  EncodeReadRequest(request, frame);
  if (!transport_.Send(frame, sizeof frame, deadline)) return Exchange::Broken;

  std::size_t have = 0;
  for (;;) {
    const ReplyVerdict verdict = ParseReadReply(request, reply_, have);
    switch (verdict.Status) {
      case ReplyStatus::Registers:
        StoreRegisters(image_, part.First, verdict.RegisterBytes, part.Count);
        return Exchange::Answered;
      case ReplyStatus::Exception:
        // The server is well and refused only this read: its part keeps its values.
        return Exchange::Answered;
      case ReplyStatus::Malformed:
        return Exchange::Broken;
      case ReplyStatus::Incomplete:
        break;
    }
    if (verdict.FrameSize > sizeof reply_ || verdict.FrameSize <= have) return Exchange::Broken;
    const std::size_t wanted = verdict.FrameSize - have;
    const Received received = transport_.Receive(reply_ + have, wanted, deadline);
    if (received.Outcome != IoOutcome::Done || received.Bytes == 0 || received.Bytes > wanted) return Exchange::Broken;
    have += received.Bytes;
  }
}

}  // namespace ostrel::modbus
