#pragma once
// One PLC's poll cycle on the PlcProtocol interface: connect (and the
// protocol's handshake), then the cycle's requests, up to MaxInFlight of them
// outstanding, each reply matched to its request by id in whatever order it
// comes. Every exchange has its own TimeoutMs: the connect, each handshake
// step, and each wait for a reply, which counts from the later of the oldest
// outstanding request's send and the last reply taken (a device that queues
// the requests and answers one after the other is never cut short for
// answering the last of them late); a cycle takes as long as its exchanges
// need, unless its caller bounds it as a whole (step mode). The areas are
// read into the handoff's back buffer, which first takes the values of the
// last complete cycle, so that an area refused keeps them, all of its bytes
// even when only some of its requests were refused (or, for a protocol whose
// parts of an area are values of their own, only the parts refused, which
// the protocol left untouched); a complete cycle is published as the newest
// image. Work the connection needs between cycles (the protocol's upkeep)
// is an exchange of its own before a cycle's requests, in the same cycle. A cycle cut short (a timeout, a broken
// stream) publishes the last complete values again with
// the link's new state, so that entry 36 shows the data as stale at once and
// never a mix of two cycles. A reply that nothing waits for, or that does not
// answer its request, means the stream cannot be trusted: the connection is
// closed and the backoff decides when to connect again. A reply to a request
// of this connection that is no longer outstanding (a duplicate) is dropped
// and counted.
//
// A device that drops requests arriving while it is busy: when a wait for a
// reply times out while a request sent beside others is unanswered, the
// cycle fails as any timeout does (the data go stale at once), and the next
// connection sends one request at a time. Once one at a time completes a
// cycle, the next tries the configured window again: if it completes, the
// device had only stalled; if its requests in flight go unanswered again,
// the device takes one request at a time, and the poller keeps to one for
// the rest of its run, which the cycle says once (FellBack).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bridge_settings.h"
#include "frame_reader.h"
#include "image_handoff.h"
#include "link_status.h"
#include "plc_image.h"
#include "plc_transport.h"
#include "reconnect_backoff.h"

namespace ostrel::bridge {

// What one cycle came to.
struct CycleOutcome {
  enum class Kind {
    Waiting,   // the backoff did not allow an attempt: nothing was tried
    Complete,  // every request was answered (some perhaps refused)
    Failed,    // connecting or an exchange failed; the cycle was cut short
    Stopped,   // a stop was asked for: nothing published
  };
  Kind Result = Kind::Waiting;
  bool Connected = false;  // a connection was made (and its handshake accepted) for this cycle
  // The PLC was found to take one request at a time: from the next
  // connection on the poller sends one at a time (at most once a run).
  bool FellBack = false;
  // Replies dropped in this cycle: to requests of the connection answered already.
  std::uint32_t DroppedReplies = 0;
  LinkFailure Failure = LinkFailure::None;  // Failed: why
  const char* Detail = "";                  // Failed: more of why, for the log
  // Each area's refusal code in this cycle (0: answered), by the protocol's
  // index; meaningful for all areas when Complete.
  std::uint16_t AreaCodes[kMaxAreasPerPlc] = {};
  // For each refused area, the part of it the PLC refused first (the
  // request and its answer, for PlcProtocol::DescribePart) and how many of
  // its parts were refused in all.
  struct RefusedPart {
    std::size_t Request = 0;
    std::size_t Answer = 0;
    std::size_t Parts = 0;
  };
  RefusedPart Refused[kMaxAreasPerPlc] = {};
};

// What a poller did since it began that the log's lines do not show one by
// one, for its closing line (which counts the connections and failures it
// showed itself).
struct PollTotals {
  std::uint32_t Cycles = 0;          // cycles that brought data
  std::uint32_t Refusals = 0;        // replies that refused a read
  std::uint32_t DroppedReplies = 0;  // duplicates of replies already taken
  Ticks Began = 0;
};

// What a poller tells while its cycle runs, at the moment it happens, so that
// the log's time for it is right.
class PollWatcher {
 public:
  virtual ~PollWatcher() = default;
  // The connection is made and the protocol's handshake accepted.
  virtual void Connected() = 0;
};

// No bound on a cycle as a whole: each exchange waits its own TimeoutMs.
constexpr Ticks kNoCycleLimit = ~Ticks{0};
// How long a farewell may wait for the socket to take it, at most: it is
// a courtesy to the peer, never worth holding up a stop.
constexpr Ticks kFarewellWaitMs = 200;

class PlcPoller {
 public:
  PlcPoller(PlcTransport& transport, ImageHandoff& handoff) noexcept;

  // The PLC to poll; settings (and its protocol) outlive the poller's use.
  // Sizes the frame buffers for the protocol's FrameCapacity(): it
  // allocates (and may throw), so that no cycle does.
  void Configure(PlcSettings& settings);
  // Before a run: no connection, empty images, counts forgotten, the backoff
  // allowing an attempt at once.
  void BeginRun() noexcept;
  // Ends the connection on the poller's own account (a stop, the end of
  // its run): when the stream can be trusted (no failure, no frame sent in
  // part), the protocol's farewell goes out first, unanswered, waiting at
  // most waitMs (and TimeoutMs) for the socket to take it; 0: only what it
  // takes at once, for a caller that must not wait (the host's thread).
  void EndConnection(Ticks waitMs = kFarewellWaitMs) noexcept;
  // Told of what happens during the cycles; null: nobody. The watcher
  // outlives its use.
  void Watch(PollWatcher* watcher) noexcept { watcher_ = watcher; }
  // One cycle; limit, when given, is the moment by which every exchange of it
  // ends (step mode bounds its step so), each exchange still waiting at most
  // its own TimeoutMs.
  CycleOutcome RunCycle(Ticks limit = kNoCycleLimit) noexcept;
  // Connects now unless connected (step mode's entry 21), with what a
  // cycle's connect comes to: a failure counts and is published as a
  // cycle's would be.
  CycleOutcome Connect(Ticks limit = kNoCycleLimit) noexcept;
  // One request at a time for the rest of the run (the PLC was found to
  // drop requests sent while it is busy).
  bool OneAtATime() const noexcept { return window_ == Window::OneAtATime; }

  // The id that the next request follows (ids go on across connections
  // and runs): a test starts it near the wrap of the protocol's ids.
  void ContinueIdsAfter(RequestId last) noexcept { lastId_ = last; }

  const LinkStatus& Status() const noexcept { return status_; }
  const PollTotals& Totals() const noexcept { return totals_; }
  Ticks RetryAt() const noexcept { return backoff_.RetryAt(); }
  const PlcSettings& Settings() const noexcept { return *settings_; }

 private:
  struct InFlight {
    std::uint32_t Request = 0;
    RequestId Id = 0;
    std::uint32_t BesideOthers = 0;  // 1: sent while another request was outstanding
  };
  // How many requests go out at once. Requests in flight unanswered may be a
  // device that drops what comes while it is busy, or one that stalled: one
  // at a time is tried, then the window again, and only when one at a time
  // is answered and the window is not does the poller keep to one.
  enum class Window {
    AsConfigured,  // MaxInFlight, within what the peer granted
    Suspect,       // one at a time: requests in flight went unanswered
    Recheck,       // the window again: one at a time was answered
    OneAtATime,    // one for the run: the window went unanswered again
  };
  // What became of a frame received during the requests.
  enum class Taken { Answer, Dropped, Failed };

  Ticks ExchangeDeadline() const noexcept;
  Ticks ReplyDeadline() const noexcept;
  std::size_t WindowSize() const noexcept;
  bool OpenLink(CycleOutcome& outcome) noexcept;
  // What a handshake came to: Restart when the protocol asked for a
  // connection of its own for the rest (HandshakeRestarts()).
  enum class HandshakeEnd { Done, Failed, Restart };
  HandshakeEnd Handshake(bool mayRestart, CycleOutcome& outcome) noexcept;
  bool Upkeep(CycleOutcome& outcome) noexcept;
  bool AwaitUpkeepReply(RequestId id, Ticks deadline, CycleOutcome& outcome) noexcept;
  bool Exchange(std::uint8_t* image, CycleOutcome& outcome) noexcept;
  bool SendRequest(std::size_t request, CycleOutcome& outcome) noexcept;
  bool UnansweredBesideOthers() const noexcept;
  void NoteWindowUnanswered(CycleOutcome& outcome) noexcept;
  void NoteWindowAnswered() noexcept;
  RequestId FollowingId() const noexcept;
  RequestId NextId() noexcept;
  void NoteSent() noexcept;
  bool AskedOnThisConnection(RequestId id) const noexcept;
  Taken TakeFrame(const FrameRead& read, std::uint8_t* image, CycleOutcome& outcome) noexcept;
  void DropReply(CycleOutcome& outcome) noexcept;
  bool Fail(CycleOutcome& outcome, LinkFailure failure, const char* detail) noexcept;
  bool FailIo(CycleOutcome& outcome, IoOutcome io) noexcept;
  IoOutcome SendFrame(std::size_t size, Ticks deadline) noexcept;
  void CountFailure(LinkFailure failure) noexcept;
  void CopyAreas(const std::uint8_t* from, std::uint8_t* to) const noexcept;
  void RestoreRefusedAreas(const CycleOutcome& outcome, std::uint8_t* image) const noexcept;
  void NoteRefusal(const AreaAnswer& answer, std::size_t request, std::size_t index, CycleOutcome& outcome) noexcept;
  LinkState StateOf(const CycleOutcome& outcome) const noexcept;
  void Publish(const CycleOutcome& outcome, std::uint8_t* image) noexcept;
  std::uint16_t FailedAreas(const CycleOutcome& outcome) const noexcept;

  PlcTransport& transport_;
  ImageHandoff& handoff_;
  PlcSettings* settings_ = nullptr;
  PlcProtocol* protocol_ = nullptr;
  PollWatcher* watcher_ = nullptr;
  ReconnectBackoff backoff_{0, 0};
  FrameReader reader_;
  LinkStatus status_;
  PollTotals totals_;
  RequestId lastId_ = 0;
  // The connection's stream can be trusted for a farewell: open, no failure,
  // every frame sent whole.
  bool streamSound_ = false;
  // Requests sent on this connection, up to kRememberedIds: the ids
  // lastId_ - sent + 1 .. lastId_ were asked on it.
  std::size_t sentOnConnection_ = 0;
  InFlight inFlight_[kMaxInFlight] = {};
  std::size_t inFlightCount_ = 0;
  Window window_ = Window::AsConfigured;
  Ticks limit_ = kNoCycleLimit;
  // Since when the outstanding requests wait: the cycle's start (after its
  // connect and handshake, if any) or the last reply taken, the later.
  Ticks waitingSince_ = 0;
  bool answered_[kMaxAreasPerPlc] = {};
  // Some of the area's data was placed in this cycle (a refused part of it
  // aside, where the protocol keeps a refusal to that part).
  bool placed_[kMaxAreasPerPlc] = {};
  Ticks cycleStart_ = 0;
  Ticks firstReply_ = 0;
  bool replied_ = false;
  // What goes out, FrameCapacity() bytes (sized by Configure).
  std::vector<std::uint8_t> frame_;
  // The values of the last complete cycle.
  std::uint8_t current_[kPlcImageSize] = {};
};

}  // namespace ostrel::bridge
