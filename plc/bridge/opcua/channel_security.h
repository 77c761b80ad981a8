#pragma once
// A secure channel's security policy, the one seam between the channel's
// chunks and what protects them: what the OPN message's asymmetric security
// header carries, how many body bytes a chunk has room for once the policy
// has added its padding and signature, how a chunk is finished for sending
// (padding, signature, encryption) and how a received one is checked and
// opened. Security None is the first policy (security_none.h); Sign and
// SignAndEncrypt policies come in beside it, and neither the chunking nor
// the client's exchanges change for them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ua_binary.h"

namespace ostrel::bridge::opcua {

// Where the parts of a chunk begin, for a policy that signs or encrypts them.
struct ChunkLayout {
  bool Asymmetric = false;         // an OPN chunk: asymmetric keys, not the token's
  std::size_t SequenceFrom = 0;    // the sequence header: encryption starts here
  std::size_t BodyFrom = 0;        // the body after the sequence header
};

class ChannelSecurity {
 public:
  virtual ~ChannelSecurity() = default;

  // The policy's URI as the OPN's asymmetric header names it.
  virtual const char* PolicyUri() const noexcept = 0;
  // The asymmetric header's fields after the policy URI: the sender's
  // certificate and the receiver's certificate thumbprint.
  virtual void WriteAsymmetricHeader(UaWriter& writer) const = 0;
  // A received OPN's fields after its policy URI (which names this policy),
  // read and checked; false when they do not fit the policy.
  virtual bool ReadAsymmetricHeader(UaReader& reader) const = 0;
  // The body bytes a chunk of at most chunkBytes has room for when its
  // headers take headBytes; 0 when none fit.
  virtual std::size_t BodyRoom(std::size_t chunkBytes, std::size_t headBytes, bool asymmetric) const noexcept = 0;
  // Finishes a chunk whose headers and body are written (its size field
  // patched to its final size here); false when it cannot be protected.
  virtual bool Seal(std::vector<std::uint8_t>& chunk, const ChunkLayout& layout) = 0;
  // Checks a received chunk and finds its plain body (inside the chunk, or
  // in the policy's own buffer, valid until its next call); false when the
  // chunk fails the policy's checks.
  virtual bool Open(const std::uint8_t* chunk, std::size_t size, const ChunkLayout& layout, const std::uint8_t*& body,
                    std::size_t& bodySize) = 0;
  // Why the last ReadAsymmetricHeader, Seal or Open failed, in words; empty
  // when the policy has nothing to add to the chunk's own fault.
  virtual const char* Fault() const noexcept { return ""; }
};

}  // namespace ostrel::bridge::opcua
