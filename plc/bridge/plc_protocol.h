#pragma once
// What the poll engine asks of a PLC's protocol. The engine owns everything
// that is the same for every PLC: the connection and its deadlines, the stop,
// the requests in flight and the matching of replies to them, the backoff,
// the link status, the image and its handoff. A protocol only frames: it
// reads its own keys of the settings, plans one cycle's requests from its
// PLC's areas, encodes a request, says how long a frame is and which request
// a reply answers, and checks a reply against its request before placing the
// reply's data in the image.
//
// A cycle, as the engine runs it:
//   connect; for step in 0..HandshakeSteps()-1: send EncodeHandshake(step),
//   receive one unit, TakeHandshakeReply(step, unit) (false: drop, or,
//   when HandshakeRestarts(), end the connection and connect once more);
//   before every cycle on the connection, the first included:
//   EncodeUpkeep(now, id) and, when it asks for an exchange, the reply
//   carrying its id to TakeUpkeepReply() (false: drop);
//   then for request in 0..RequestCount()-1, at most
//   min(MaxInFlight setting, PeerMaxInFlight()) at a time: send
//   EncodeRequest(request, id); each frame received is HeaderBytes() read
//   first, FrameBytes(header) in all, then JoinFrame() (a part of a longer
//   unit waits for the rest); ReplyId() names its request; TakeReply()
//   checks it and places its data. When a cycle fails, TakeDiagnosis() may
//   say more of why than the engine can; a connection the engine ends on
//   its own, not after a failure, gets EncodeFarewell() first. Each
//   exchange (the connect, a handshake step, the upkeep, a request until its
//   reply) waits at most TimeoutMs; a reply whose id was asked on the
//   connection but is answered already is dropped before TakeReply() or
//   TakeUpkeepReply() sees it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "refusal_code.h"
#include "tick_time.h"

namespace ostrel::bridge {

// The longest frame either way, the protocol's header included, of a
// protocol that negotiates no more (Modbus/TCP, S7): FrameCapacity()'s default.
constexpr std::size_t kDefaultFrameBytes = 1024;

// A request's id as the engine numbers them; each protocol says how many
// of its low bits its frames carry (LastRequestId()), and the engine's ids
// wrap within them.
using RequestId = std::uint32_t;
constexpr RequestId kLastShortRequestId = 0xFFFF;

// One ini section's keys as the settings reader hands them to a protocol.
class SectionKeys {
 public:
  virtual ~SectionKeys() = default;
  // The key's value; empty when the section lacks it. Reading a key takes it:
  // every key of a section that nobody read is logged as not taken.
  virtual std::string Take(const char* key) = 0;
  // A value that was found but not used: logged with the default in effect.
  virtual void Reject(const char* key, const std::string& found, const std::string& defaultUsed) = 0;
  // The value taken for key has a ";" of its own syntax (an OPC UA node id's
  // "ns=3;s=Speed"): no note calls it a comment behind the value.
  virtual void SemicolonBelongs(const char* key) { (void)key; }
};

// Where an area's bytes land in the image: ImageOffset..ImageOffset+ImageBytes-1.
struct AreaPlacement {
  std::uint32_t ImageOffset = 0;
  std::uint32_t ImageBytes = 0;
};

// What one reply said of each area it answers. Code 0: the area's data was
// placed; any other value is the protocol's own code for a refused read (a
// Modbus exception code, an S7 item return code), and the area's bytes keep
// their previous values.
struct AreaAnswer {
  std::uint16_t Area = 0;  // index among the areas the protocol accepted, in order
  std::uint16_t Code = 0;
};

// What a frame is to the stream (JoinFrame).
enum class FrameJoin {
  Whole,      // a unit of its own, or the last part of one: hand it on
  Part,       // a part of a unit whose rest is still to come: kept, read on
  Malformed,  // no part the protocol allows (too long, out of turn): the stream is dropped
  Ends,       // the peer ends the connection: the stream is over
};

// What a reply said. Answer points at the protocol's own list of answers
// (as many as the reply answers areas or parts of areas: a reply of an
// OPC UA Read answers thousands of nodes), valid until the protocol's next
// call.
struct ReplyResult {
  bool Sound = false;  // false: malformed or not an answer to this request; the stream is dropped
  std::size_t Answers = 0;
  const AreaAnswer* Answer = nullptr;
};

class PlcProtocol {
 public:
  virtual ~PlcProtocol() = default;

  // The protocol's name in the log ("Modbus/TCP", "S7").
  virtual const char* Name() const noexcept = 0;
  virtual std::uint16_t DefaultPort() const noexcept = 0;

  // Settings. The engine reads the keys every protocol shares (Host, Port,
  // TimeoutMs, ReconnectMs, ReconnectMaxMs, CycleMs, MaxInFlight,
  // StatusOffset); the protocol reads its own from the same [PLCn] section.
  virtual void ReadPlcKeys(SectionKeys& keys) = 0;
  // An [AreaN] section of this PLC: false, with why, when its keys do not
  // name an area; otherwise the area is the protocol's next one (index =
  // the number of areas accepted before it) and placement says where it lands.
  // The engine checks placement against the image and the other areas and
  // calls DropLastArea() when it leaves the area out.
  virtual bool AddArea(SectionKeys& keys, AreaPlacement& placement, std::string& why) = 0;
  virtual void DropLastArea() = 0;
  // Called once for every PLC after its [AreaN] sections, with the keys of
  // its own [PLCn] section: when wanted (no [AreaN] section names this PLC),
  // the area the protocol makes of its PLC keys alone, if any (Modbus:
  // FirstRegister and RegisterCount), added as AddArea would add it; when
  // not wanted, the protocol takes those keys only to Reject them as not
  // used. By default there is no such area.
  virtual bool AddDefaultArea(SectionKeys& plcKeys, bool wanted, AreaPlacement& placement) {
    (void)plcKeys;
    (void)wanted;
    (void)placement;
    return false;
  }
  // The settings in one line: equal text, equal settings (a run with changed
  // settings restarts the PLC's poller).
  virtual std::string Describe() const = 0;
  // One area in a few words for the log ("holding 0..99", "DB10.DBB0..99").
  virtual std::string DescribeArea(std::size_t area) const = 0;
  // The parts of an area a user addresses one by one, a line each with its
  // image bytes, for blockhost check (an OPC UA area's nodes, whose offsets
  // a user counts from); none by default (an area of one block of memory).
  virtual std::vector<std::string> DescribeAreaParts(std::size_t area) const {
    (void)area;
    return {};
  }
  // The part of an area that answer (an index into the reply's answers) of
  // request (as planned for the current connection) reads, as DescribeArea
  // words it; by default the whole area.
  virtual std::string DescribePart(std::size_t request, std::size_t answer, std::size_t area) const {
    (void)request;
    (void)answer;
    return DescribeArea(area);
  }
  // A refusal code (AreaAnswer::Code) in words, with the number as a W line
  // of the status record shows it and in hex: "illegal data address (Modbus
  // exception 2, 0x02)".
  virtual std::string DescribeCode(std::uint16_t code) const { return "a refusal (code " + CodeNumbers(code) + ")"; }

  // Frames. The longest frame the protocol ever sends or takes, whatever a
  // handshake agrees: the engine sizes its buffers by it once, when it is
  // configured, never during a cycle.
  virtual std::size_t FrameCapacity() const noexcept { return kDefaultFrameBytes; }
  // The highest id the protocol's frames carry (a Modbus transaction id and
  // an S7 PDU reference are 16 bits, an OPC UA request id 32).
  virtual RequestId LastRequestId() const noexcept { return kLastShortRequestId; }
  // Whether a refused part of an area makes the whole area keep its last
  // complete values (true: Modbus and S7, whose areas are one block of
  // memory read in parts) or only the part refused, which the protocol then
  // left untouched while placing the rest (false: OPC UA, whose nodes are
  // values of their own).
  virtual bool RefusalKeepsWholeArea() const noexcept { return true; }

  // A connection. Before each new connection the engine calls Reset(): the
  // protocol forgets what an earlier handshake granted and plans anew.
  virtual void Reset() = 0;
  virtual std::size_t HandshakeSteps() const noexcept = 0;
  // Both return the frame's size; 0 when there is nothing to send.
  virtual std::size_t EncodeHandshake(std::size_t step, std::uint8_t* frame) = 0;
  virtual bool TakeHandshakeReply(std::size_t step, const std::uint8_t* frame, std::size_t size) = 0;
  // After a TakeHandshakeReply that returned false: whether the peer
  // answered soundly and refused (a wrong password, no session for us),
  // rather than sent what the protocol cannot take. The log then says the
  // server refused, not that its reply did not answer.
  virtual bool HandshakeRefused() const noexcept { return false; }
  // After a TakeHandshakeReply that returned false: whether the handshake
  // did what it was for and the protocol needs a connection of its own for
  // the rest (OPC UA learns the server's certificate on a first
  // connection and opens its secure channel on a second). The engine then
  // ends the connection as it ends one on its own (EncodeFarewell first)
  // and connects again at once, counting no failure; asked again on the
  // connection made so, the handshake has failed, so that a protocol that
  // keeps asking cannot loop.
  virtual bool HandshakeRestarts() const noexcept { return false; }
  // Requests the peer takes at once, as the handshake granted (or unbounded).
  virtual std::size_t PeerMaxInFlight() const noexcept = 0;

  // Work a live connection needs between cycles (OPC UA renews its secure
  // channel before the token's lifetime runs out). Before every cycle on a
  // connection, the first one after the handshake included, the engine
  // calls EncodeUpkeep with its clock (ms); a frame returned is sent as an
  // exchange of its own, with its own TimeoutMs, before the cycle's
  // requests, and the reply that carries its id goes to TakeUpkeepReply
  // (false: the stream is dropped). 0: nothing is due.
  virtual std::size_t EncodeUpkeep(Ticks now, RequestId id, std::uint8_t* frame) {
    (void)now;
    (void)id;
    (void)frame;
    return 0;
  }
  virtual bool TakeUpkeepReply(const std::uint8_t* frame, std::size_t size) noexcept {
    (void)frame;
    (void)size;
    return false;
  }

  // What the protocol says before the engine closes a connection it ends on
  // its own (a stop, the end of a run, a new run), so that the peer frees
  // at once what the connection held (an OPC UA server's session, of which
  // a PLC keeps a few). Never asked after a failure, when the stream cannot
  // be trusted. The frame is sent without waiting for an answer, and the
  // connection closed. 0: nothing to say (the default).
  virtual std::size_t EncodeFarewell(RequestId id, std::uint8_t* frame) {
    (void)id;
    (void)frame;
    return 0;
  }

  // The cycle's requests, as planned for the areas (after the handshake).
  virtual std::size_t RequestCount() const noexcept = 0;
  virtual std::size_t EncodeRequest(std::size_t request, RequestId id, std::uint8_t* frame) = 0;

  // Framing of what the peer sends: the first HeaderBytes() of a frame give
  // its whole size, FrameBytes(); 0 when the header is malformed or the frame
  // would exceed what the protocol takes now (at most FrameCapacity()).
  virtual std::size_t HeaderBytes() const noexcept = 0;
  virtual std::size_t FrameBytes(const std::uint8_t* header) const noexcept = 0;
  // Every whole frame as it arrives, before anything else looks at it. A
  // protocol whose peer may send a unit in several frames keeps the parts
  // (Part) and, with the last one, points frame and size at the joined unit
  // (Whole), which stays valid until its next call. By default every frame
  // is a unit of its own.
  virtual FrameJoin JoinFrame(const std::uint8_t*& frame, std::size_t& size) noexcept {
    (void)frame;
    (void)size;
    return FrameJoin::Whole;
  }
  // The request id a whole reply frame carries; false when it carries none.
  virtual bool ReplyId(const std::uint8_t* frame, std::size_t size, RequestId& id) const noexcept = 0;
  // Checks a reply against request (unit, function, reference, item count,
  // lengths) and only then places its data into image (kPlcImageSize bytes).
  virtual ReplyResult TakeReply(std::size_t request, const std::uint8_t* frame, std::size_t size,
                                std::uint8_t* image) noexcept = 0;

  // Why the connection failed, in the protocol's words, when it knows more
  // than the engine (a header of another protocol, the peer's reason for
  // ending the connection, the handshake step that got no answer); null when
  // it has nothing to add. The engine asks once per failure; the words are
  // then forgotten but stay readable until the protocol's next call.
  virtual const char* TakeDiagnosis() noexcept { return nullptr; }
};

}  // namespace ostrel::bridge
