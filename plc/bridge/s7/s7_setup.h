#pragma once
// S7 communication's first job on a new connection, "setup communication":
// the bridge proposes how many jobs may be open at once and how long a PDU
// may be; the PLC answers with what it grants, never more than proposed.
#include <cstddef>
#include <cstdint>

namespace ostrel::bridge::s7 {

// Parameters: function, a reserved byte, the open jobs the calling and the
// called side may have, the PDU length.
constexpr std::uint8_t kSetupFunction = 0xF0;
constexpr std::size_t kSetupParameterBytes = 8;

// The longest PDU the bridge offers: the largest any S7 PLC grants, and it
// fits a 1024-byte TPDU with room to spare.
constexpr std::uint16_t kProposedPduBytes = 960;
// Open jobs the bridge offers; the engine caps what it uses by MaxInFlight.
constexpr std::uint16_t kProposedParallelJobs = 8;
// The least PDU a read can work with: one job of one item, and one reply
// of one item with one byte.
constexpr std::uint16_t kLeastPduBytes = 24;

struct SetupTerms {
  std::uint16_t ParallelJobs = kProposedParallelJobs;
  std::uint16_t PduBytes = kProposedPduBytes;
};

// The job as a whole frame (TPKT, data TPDU, S7 PDU); returns its size.
std::size_t EncodeSetup(std::uint16_t reference, const SetupTerms& proposal, std::uint8_t* frame) noexcept;

// Checks that frame answers the setup job of that reference and proposal and
// sets granted: the open jobs both sides allow, at least 1, and the PDU
// length, at least kLeastPduBytes; both at most what was proposed.
bool TakeSetupReply(std::uint16_t reference, const SetupTerms& proposal, const std::uint8_t* frame,
                    std::size_t size, SetupTerms& granted) noexcept;

}  // namespace ostrel::bridge::s7
