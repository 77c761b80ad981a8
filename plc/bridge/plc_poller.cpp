#include "plc_poller.h"

#include <algorithm>
#include <cstring>

namespace ostrel::bridge {

namespace {

constexpr const char* kNoDetail = "";
// How far back a reply's id counts as asked on this connection: a duplicate
// or a late reply comes within a few requests of its own, and an id beyond
// is one nothing ever asked for.
constexpr std::size_t kRememberedIds = 256;

LinkFailure FailureOfOpen(OpenOutcome outcome) noexcept {
  switch (outcome) {
    case OpenOutcome::TimedOut: return LinkFailure::Timeout;
    case OpenOutcome::Unresolved: return LinkFailure::Unresolved;
    case OpenOutcome::Refused:
    case OpenOutcome::Done:
    case OpenOutcome::Stopped: break;
  }
  return LinkFailure::Closed;
}

}  // namespace

PlcPoller::PlcPoller(PlcTransport& transport, ImageHandoff& handoff) noexcept
    : transport_(transport), handoff_(handoff) {}

void PlcPoller::Configure(PlcSettings& settings) {
  settings_ = &settings;
  protocol_ = settings.Protocol.get();
  const std::size_t capacity = protocol_ != nullptr ? protocol_->FrameCapacity() : kDefaultFrameBytes;
  frame_.assign(capacity, 0);
  reader_.Size(capacity);
  backoff_.Reset(settings.ReconnectMs, settings.ReconnectMaxMs);
  window_ = Window::AsConfigured;
}

void PlcPoller::BeginRun() noexcept {
  // The host's thread may begin the run: the farewell never makes it wait.
  EndConnection(0);
  std::memset(current_, 0, sizeof current_);
  handoff_.Clear();
  status_ = LinkStatus{};
  totals_ = PollTotals{};
  totals_.Began = transport_.Now();
  // A new run tries the configured window again (the PLC may have changed).
  window_ = Window::AsConfigured;
  // The user starts a run now: whatever failed before, try at once.
  backoff_.Succeeded();
}

void PlcPoller::EndConnection(Ticks waitMs) noexcept {
  if (transport_.IsOpen() && streamSound_ && protocol_ != nullptr) {
    const RequestId id = FollowingId();
    const std::size_t size = protocol_->EncodeFarewell(id, frame_.data());
    if (size > 0) {
      NextId();
      // Best effort: a stop asked for already still lets the socket take
      // what it takes at once, and nothing waits for an answer.
      const Ticks bound = settings_ != nullptr ? std::min<Ticks>(waitMs, settings_->TimeoutMs) : 0;
      transport_.Send(frame_.data(), size, transport_.Now() + bound);
    }
  }
  streamSound_ = false;
  transport_.Close();
  reader_.Clear();
}

// A frame the peer took in part leaves the stream unfit for a farewell.
IoOutcome PlcPoller::SendFrame(std::size_t size, Ticks deadline) noexcept {
  const IoOutcome sent = transport_.Send(frame_.data(), size, deadline);
  if (sent != IoOutcome::Done) streamSound_ = false;
  return sent;
}

void PlcPoller::CopyAreas(const std::uint8_t* from, std::uint8_t* to) const noexcept {
  for (const PlcArea& area : settings_->Areas)
    std::memcpy(to + area.Placement.ImageOffset, from + area.Placement.ImageOffset, area.Placement.ImageBytes);
}

void PlcPoller::RestoreRefusedAreas(const CycleOutcome& outcome, std::uint8_t* image) const noexcept {
  // An area read in several requests may have some of them answered and the
  // rest refused: it takes its last complete values back as a whole, so that
  // it never holds a mix of two cycles. Where its parts are values of their
  // own, the protocol left a refused part untouched, and the rest stands.
  if (!protocol_->RefusalKeepsWholeArea()) return;
  for (std::size_t k = 0; k < settings_->Areas.size() && k < kMaxAreasPerPlc; ++k) {
    if (outcome.AreaCodes[k] == 0) continue;
    const AreaPlacement& placement = settings_->Areas[k].Placement;
    std::memcpy(image + placement.ImageOffset, current_ + placement.ImageOffset, placement.ImageBytes);
  }
}

void PlcPoller::CountFailure(LinkFailure failure) noexcept {
  ++status_.Failures;
  status_.LastFailure = failure;
  if (HasCurrentData(status_.State)) status_.State = LinkState::Stale;
}

bool PlcPoller::Fail(CycleOutcome& outcome, LinkFailure failure, const char* detail) noexcept {
  // No farewell: after a failure the stream cannot be trusted.
  streamSound_ = false;
  transport_.Close();
  reader_.Clear();
  // The window again failed for another reason: no sign either way, so one
  // at a time is tried again first.
  if (window_ == Window::Recheck) window_ = Window::Suspect;
  backoff_.Failed(transport_.Now());
  outcome.Result = CycleOutcome::Kind::Failed;
  outcome.Failure = failure;
  // The protocol may know more of why than the engine's own words say.
  const char* diagnosis = protocol_ != nullptr ? protocol_->TakeDiagnosis() : nullptr;
  outcome.Detail = diagnosis != nullptr ? diagnosis : detail;
  CountFailure(failure);
  return false;
}

bool PlcPoller::FailIo(CycleOutcome& outcome, IoOutcome io) noexcept {
  if (io == IoOutcome::Stopped) {
    // A stop is the poller's own end of the connection, not a failure.
    EndConnection();
    outcome.Result = CycleOutcome::Kind::Stopped;
    return false;
  }
  return Fail(outcome, io == IoOutcome::TimedOut ? LinkFailure::Timeout : LinkFailure::Closed, kNoDetail);
}

Ticks PlcPoller::ExchangeDeadline() const noexcept {
  return std::min(transport_.Now() + settings_->TimeoutMs, limit_);
}

// The oldest outstanding request waits TimeoutMs from its send, and from
// the last reply taken: a device that works through a queue of requests,
// each within TimeoutMs, is never cut short for the queue's length. Requests
// go out right after the cycle begins or a reply is taken, so that moment
// is waitingSince_; a send the peer does not take counts against the same
// TimeoutMs, since it is no progress either.
Ticks PlcPoller::ReplyDeadline() const noexcept { return waitingSince_ + settings_->TimeoutMs; }

std::size_t PlcPoller::WindowSize() const noexcept {
  if (window_ == Window::Suspect || window_ == Window::OneAtATime) return 1;
  return std::max<std::size_t>(
      1, std::min<std::size_t>({settings_->MaxInFlight, protocol_->PeerMaxInFlight(), kMaxInFlight}));
}

// A protocol that asks, after its handshake, for a connection of its own
// for the rest gets one at once, within the same cycle and without a
// failure counted; asked again on that one, it has failed.
bool PlcPoller::OpenLink(CycleOutcome& outcome) noexcept {
  for (bool mayRestart = true;; mayRestart = false) {
    const OpenOutcome opened = transport_.Open(ExchangeDeadline());
    if (opened == OpenOutcome::Stopped) return FailIo(outcome, IoOutcome::Stopped);
    if (opened != OpenOutcome::Done) return Fail(outcome, FailureOfOpen(opened), kNoDetail);
    reader_.Clear();
    sentOnConnection_ = 0;
    streamSound_ = true;
    protocol_->Reset();
    const HandshakeEnd end = Handshake(mayRestart, outcome);
    if (end == HandshakeEnd::Failed) return false;
    if (end == HandshakeEnd::Done) break;
    EndConnection();
    if (transport_.StopWanted()) {
      outcome.Result = CycleOutcome::Kind::Stopped;
      return false;
    }
  }
  // The requests' wait begins after the connect and its handshake.
  waitingSince_ = transport_.Now();
  // Connected only now: a PLC that refuses the handshake never was.
  outcome.Connected = true;
  if (watcher_ != nullptr) watcher_->Connected();
  return true;
}

PlcPoller::HandshakeEnd PlcPoller::Handshake(bool mayRestart, CycleOutcome& outcome) noexcept {
  for (std::size_t step = 0; step < protocol_->HandshakeSteps(); ++step) {
    const Ticks deadline = ExchangeDeadline();
    const std::size_t size = protocol_->EncodeHandshake(step, frame_.data());
    if (size > 0) {
      const IoOutcome sent = SendFrame(size, deadline);
      if (sent != IoOutcome::Done) {
        FailIo(outcome, sent);
        return HandshakeEnd::Failed;
      }
    }
    const FrameRead read = reader_.Next(transport_, *protocol_, deadline);
    if (read.Malformed) {
      Fail(outcome, LinkFailure::Malformed, "a handshake reply of no size the protocol allows");
      return HandshakeEnd::Failed;
    }
    if (read.Outcome != IoOutcome::Done) {
      FailIo(outcome, read.Outcome);
      return HandshakeEnd::Failed;
    }
    if (protocol_->TakeHandshakeReply(step, read.Frame, read.Size)) continue;
    if (protocol_->HandshakeRestarts()) {
      if (mayRestart) return HandshakeEnd::Restart;
      Fail(outcome, LinkFailure::Malformed, "the handshake asked for a new connection twice in a row");
      return HandshakeEnd::Failed;
    }
    Fail(outcome, protocol_->HandshakeRefused() ? LinkFailure::Closed : LinkFailure::Malformed,
         "the handshake was refused");
    return HandshakeEnd::Failed;
  }
  return HandshakeEnd::Done;
}

// Before the cycle's requests, the work the connection needs between cycles
// (a renewal of what the handshake granted), when the protocol has some due:
// an exchange of its own, with its own TimeoutMs.
bool PlcPoller::Upkeep(CycleOutcome& outcome) noexcept {
  const RequestId id = FollowingId();
  const std::size_t size = protocol_->EncodeUpkeep(transport_.Now(), id, frame_.data());
  if (size == 0) return true;
  NextId();
  const Ticks deadline = ExchangeDeadline();
  const IoOutcome sent = SendFrame(size, deadline);
  if (sent != IoOutcome::Done) return FailIo(outcome, sent);
  NoteSent();
  if (!AwaitUpkeepReply(id, deadline, outcome)) return false;
  // The requests' wait begins after the upkeep.
  waitingSince_ = transport_.Now();
  return true;
}

// No request of the cycle is out yet: the reply that carries id, or a
// duplicate of one taken before, is all the peer may send.
bool PlcPoller::AwaitUpkeepReply(RequestId id, Ticks deadline, CycleOutcome& outcome) noexcept {
  for (;;) {
    const FrameRead read = reader_.Next(transport_, *protocol_, deadline);
    if (read.Malformed)
      return Fail(outcome, LinkFailure::Malformed, "a reply between cycles of no size the protocol allows");
    if (read.Outcome != IoOutcome::Done) return FailIo(outcome, read.Outcome);
    RequestId replyId = 0;
    if (!protocol_->ReplyId(read.Frame, read.Size, replyId))
      return Fail(outcome, LinkFailure::Malformed, "a reply without an id");
    if (replyId == id) {
      if (protocol_->TakeUpkeepReply(read.Frame, read.Size)) return true;
      return Fail(outcome, LinkFailure::Malformed, "the exchange between cycles was refused");
    }
    if (!AskedOnThisConnection(replyId)) return Fail(outcome, LinkFailure::Malformed, "a reply that nothing waits for");
    DropReply(outcome);
  }
}

bool PlcPoller::SendRequest(std::size_t request, CycleOutcome& outcome) noexcept {
  const RequestId id = NextId();
  const std::size_t size = protocol_->EncodeRequest(request, id, frame_.data());
  const IoOutcome sent = SendFrame(size, std::min(ReplyDeadline(), limit_));
  if (sent != IoOutcome::Done) return FailIo(outcome, sent);
  NoteSent();
  const std::uint16_t besideOthers = inFlightCount_ > 0 ? 1 : 0;
  inFlight_[inFlightCount_] = InFlight{static_cast<std::uint32_t>(request), id, besideOthers};
  ++inFlightCount_;
  return true;
}

bool PlcPoller::UnansweredBesideOthers() const noexcept {
  for (std::size_t slot = 0; slot < inFlightCount_; ++slot) {
    if (inFlight_[slot].BesideOthers != 0) return true;
  }
  return false;
}

void PlcPoller::NoteWindowUnanswered(CycleOutcome& outcome) noexcept {
  if (window_ == Window::AsConfigured) {
    window_ = Window::Suspect;
  } else if (window_ == Window::Recheck) {
    // One at a time is answered, the window is not, and not for the first
    // time: the device takes one request at a time.
    window_ = Window::OneAtATime;
    outcome.FellBack = true;
  }
}

void PlcPoller::NoteWindowAnswered() noexcept {
  if (window_ == Window::Suspect)
    window_ = Window::Recheck;
  else if (window_ == Window::Recheck)
    window_ = Window::AsConfigured;  // the window works: the device had stalled
}

// Ids run 1, 2, ... and wrap within the protocol's LastRequestId() (0 included, as the
// 16-bit ids always did); an id beyond it (a poller given a protocol of fewer id bits)
// wraps too.
RequestId PlcPoller::FollowingId() const noexcept {
  return lastId_ >= protocol_->LastRequestId() ? 0 : lastId_ + 1;
}

RequestId PlcPoller::NextId() noexcept {
  lastId_ = FollowingId();
  return lastId_;
}

void PlcPoller::NoteSent() noexcept { sentOnConnection_ = std::min(sentOnConnection_ + 1, kRememberedIds); }

bool PlcPoller::AskedOnThisConnection(RequestId id) const noexcept {
  if (id > protocol_->LastRequestId()) return false;
  const RequestId back = lastId_ >= id ? lastId_ - id : lastId_ + (protocol_->LastRequestId() - id) + 1;
  return back < sentOnConnection_;
}

void PlcPoller::DropReply(CycleOutcome& outcome) noexcept {
  ++outcome.DroppedReplies;
  ++totals_.DroppedReplies;
}

PlcPoller::Taken PlcPoller::TakeFrame(const FrameRead& read, std::uint8_t* image, CycleOutcome& outcome) noexcept {
  RequestId id = 0;
  if (!protocol_->ReplyId(read.Frame, read.Size, id)) {
    Fail(outcome, LinkFailure::Malformed, "a reply without an id");
    return Taken::Failed;
  }
  std::size_t slot = 0;
  while (slot < inFlightCount_ && inFlight_[slot].Id != id) ++slot;
  if (slot == inFlightCount_) {
    // Asked on this connection, but answered already: a duplicate, whose
    // data are not this cycle's to place.
    if (AskedOnThisConnection(id)) {
      DropReply(outcome);
      return Taken::Dropped;
    }
    Fail(outcome, LinkFailure::Malformed, "a reply that nothing waits for");
    return Taken::Failed;
  }
  const ReplyResult result = protocol_->TakeReply(inFlight_[slot].Request, read.Frame, read.Size, image);
  if (!result.Sound) {
    Fail(outcome, LinkFailure::Malformed, "a reply that does not answer its request");
    return Taken::Failed;
  }
  const std::size_t request = inFlight_[slot].Request;
  inFlight_[slot] = inFlight_[--inFlightCount_];
  bool refused = false;
  bool data = false;
  for (std::size_t k = 0; k < result.Answers && result.Answer != nullptr; ++k) {
    const AreaAnswer& answer = result.Answer[k];
    if (answer.Area >= kMaxAreasPerPlc) continue;
    answered_[answer.Area] = true;
    if (answer.Code == 0) {
      data = true;
      placed_[answer.Area] = true;
      continue;
    }
    refused = true;
    NoteRefusal(answer, request, k, outcome);
  }
  // A refusal is an answer, not a link failure: one count per reply, however
  // many of its items were refused.
  if (refused) {
    ++status_.Refusals;
    ++totals_.Refusals;
  }
  if (data && !replied_) {
    // The data's age counts from the cycle's first data reply, its oldest data.
    firstReply_ = transport_.Now();
    replied_ = true;
  }
  return Taken::Answer;
}

void PlcPoller::NoteRefusal(const AreaAnswer& answer, std::size_t request, std::size_t index,
                            CycleOutcome& outcome) noexcept {
  status_.LastRefusal = answer.Code;
  CycleOutcome::RefusedPart& part = outcome.Refused[answer.Area];
  if (outcome.AreaCodes[answer.Area] == 0) {
    outcome.AreaCodes[answer.Area] = answer.Code;
    part.Request = request;
    part.Answer = index;
  }
  ++part.Parts;
}

bool PlcPoller::Exchange(std::uint8_t* image, CycleOutcome& outcome) noexcept {
  const std::size_t count = protocol_->RequestCount();
  const std::size_t window = WindowSize();
  inFlightCount_ = 0;
  std::size_t next = 0;
  std::size_t done = 0;
  while (done < count) {
    while (inFlightCount_ < window && next < count) {
      if (!SendRequest(next++, outcome)) return false;
    }
    const Ticks due = ReplyDeadline();
    const FrameRead read = reader_.Next(transport_, *protocol_, std::min(due, limit_));
    if (read.Malformed) return Fail(outcome, LinkFailure::Malformed, "a reply of no size the protocol allows");
    // Only a reply's own deadline, not a step's bound, says that requests
    // in flight went unanswered.
    if (read.Outcome == IoOutcome::TimedOut && due <= limit_ && UnansweredBesideOthers())
      NoteWindowUnanswered(outcome);
    if (read.Outcome != IoOutcome::Done) return FailIo(outcome, read.Outcome);
    const Taken taken = TakeFrame(read, image, outcome);
    if (taken == Taken::Failed) return false;
    if (taken == Taken::Dropped) continue;
    waitingSince_ = transport_.Now();
    ++done;
  }
  NoteWindowAnswered();
  return true;
}

std::uint16_t PlcPoller::FailedAreas(const CycleOutcome& outcome) const noexcept {
  std::uint16_t mask = 0;
  for (std::size_t k = 0; k < settings_->Areas.size() && k < kMaxAreasPerPlc; ++k) {
    if (!answered_[k] || outcome.AreaCodes[k] != 0) mask = static_cast<std::uint16_t>(mask | (1u << k));
  }
  return mask;
}

// A complete cycle is current only as far as it brought data: with no area
// answered (all refused, or none left to read) the image holds what came
// before, or nothing yet.
LinkState PlcPoller::StateOf(const CycleOutcome& outcome) const noexcept {
  bool anyRead = false;
  bool anyRefused = false;
  // Data placed beside a refusal stand where a refusal keeps only its own part.
  const bool refusalKeepsArea = protocol_->RefusalKeepsWholeArea();
  for (std::size_t k = 0; k < settings_->Areas.size() && k < kMaxAreasPerPlc; ++k) {
    if (outcome.AreaCodes[k] != 0) {
      anyRefused = true;
      if (!refusalKeepsArea && placed_[k]) anyRead = true;
    } else if (answered_[k]) {
      anyRead = true;
    }
  }
  if (!anyRead) return status_.Cycles > 0 ? LinkState::Stale : LinkState::NoData;
  return anyRefused ? LinkState::SomeRefused : LinkState::Current;
}

void PlcPoller::Publish(const CycleOutcome& outcome, std::uint8_t* image) noexcept {
  if (outcome.Result == CycleOutcome::Kind::Complete) {
    backoff_.Succeeded();
    status_.State = StateOf(outcome);
    RestoreRefusedAreas(outcome, image);
    if (HasCurrentData(status_.State)) {
      status_.DataTick = firstReply_;
      status_.LastCycleMs =
          static_cast<std::uint32_t>(std::min<Ticks>(transport_.Now() - cycleStart_, kStatusWordMax));
      ++status_.Cycles;
      ++totals_.Cycles;
    }
    CopyAreas(image, current_);
  } else {
    CopyAreas(current_, image);
  }
  status_.FailedAreas = FailedAreas(outcome);
  handoff_.Back().Status = status_;
  handoff_.Publish();
}

CycleOutcome PlcPoller::RunCycle(Ticks limit) noexcept {
  CycleOutcome outcome;
  cycleStart_ = transport_.Now();
  waitingSince_ = cycleStart_;
  limit_ = limit;
  std::fill(std::begin(answered_), std::end(answered_), false);
  std::fill(std::begin(placed_), std::end(placed_), false);
  replied_ = false;
  if (transport_.StopWanted()) {
    outcome.Result = CycleOutcome::Kind::Stopped;
    return outcome;
  }
  std::uint8_t* image = handoff_.Back().Image;
  if (!transport_.IsOpen()) {
    if (!backoff_.MayTry(cycleStart_)) return outcome;
    if (!OpenLink(outcome)) {
      if (outcome.Result == CycleOutcome::Kind::Failed) Publish(outcome, image);
      return outcome;
    }
  }
  CopyAreas(current_, image);
  const bool exchanged = Upkeep(outcome) && Exchange(image, outcome);
  outcome.Result = exchanged ? CycleOutcome::Kind::Complete : outcome.Result;
  if (outcome.Result != CycleOutcome::Kind::Stopped) Publish(outcome, image);
  return outcome;
}

CycleOutcome PlcPoller::Connect(Ticks limit) noexcept {
  CycleOutcome outcome;
  if (transport_.IsOpen()) return outcome;
  cycleStart_ = transport_.Now();
  limit_ = limit;
  std::fill(std::begin(answered_), std::end(answered_), false);
  if (!OpenLink(outcome) && outcome.Result == CycleOutcome::Kind::Failed) Publish(outcome, handoff_.Back().Image);
  return outcome;
}

}  // namespace ostrel::bridge
