#pragma once
// One PLC's poll cycle on the PlcProtocol interface: connect (and the
// protocol's handshake), then the cycle's requests, up to MaxInFlight of them
// outstanding, each reply matched to its request by id in whatever order it
// comes. The areas are read into the handoff's back buffer, which first takes
// the values of the last complete cycle, so that an area refused keeps them,
// all of its bytes even when only some of its requests were refused; a
// complete cycle is published as the newest image. A cycle cut short (a
// timeout, a broken stream) publishes the last complete values again with
// the link's new state, so that entry 36 shows the data as stale at once and
// never a mix of two cycles. A reply that nothing waits for, or that does not
// answer its request, means the stream cannot be trusted: the connection is
// closed and the backoff decides when to connect again.
#include <cstddef>
#include <cstdint>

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
  bool Connected = false;  // a connection was opened for this cycle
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
  std::uint32_t Cycles = 0;    // cycles that brought data
  std::uint32_t Refusals = 0;  // replies that refused a read
  Ticks Began = 0;
};

class PlcPoller {
 public:
  PlcPoller(PlcTransport& transport, ImageHandoff& handoff) noexcept;

  // The PLC to poll; settings (and its protocol) outlive the poller's use.
  void Configure(PlcSettings& settings) noexcept;
  // Before a run: no connection, empty images, counts forgotten, the backoff
  // allowing an attempt at once.
  void BeginRun() noexcept;
  CycleOutcome RunCycle() noexcept;
  // Connects now unless connected (step mode's entry 21), with what a
  // cycle's connect comes to: a failure counts and is published as a
  // cycle's would be.
  CycleOutcome Connect() noexcept;

  const LinkStatus& Status() const noexcept { return status_; }
  const PollTotals& Totals() const noexcept { return totals_; }
  Ticks RetryAt() const noexcept { return backoff_.RetryAt(); }
  const PlcSettings& Settings() const noexcept { return *settings_; }

 private:
  struct InFlight {
    std::uint16_t Id = 0;
    std::size_t Request = 0;
  };

  bool OpenLink(Ticks deadline, CycleOutcome& outcome) noexcept;
  bool Handshake(Ticks deadline, CycleOutcome& outcome) noexcept;
  bool Exchange(std::uint8_t* image, Ticks deadline, CycleOutcome& outcome) noexcept;
  bool SendRequest(std::size_t request, Ticks deadline, CycleOutcome& outcome) noexcept;
  bool TakeFrame(const FrameRead& read, std::uint8_t* image, CycleOutcome& outcome) noexcept;
  bool Fail(CycleOutcome& outcome, LinkFailure failure, const char* detail) noexcept;
  bool FailIo(CycleOutcome& outcome, IoOutcome io) noexcept;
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
  ReconnectBackoff backoff_{0, 0};
  FrameReader reader_;
  LinkStatus status_;
  PollTotals totals_;
  std::uint16_t lastId_ = 0;
  InFlight inFlight_[kMaxInFlight] = {};
  std::size_t inFlightCount_ = 0;
  bool answered_[kMaxAreasPerPlc] = {};
  Ticks cycleStart_ = 0;
  Ticks firstReply_ = 0;
  bool replied_ = false;
  std::uint8_t frame_[kMaxFrameBytes] = {};
  // The values of the last complete cycle.
  std::uint8_t current_[kPlcImageSize] = {};
};

}  // namespace ostrel::bridge
