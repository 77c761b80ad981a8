#pragma once
// The asymmetric protection of OpenSecureChannel's chunks (OPN), which are
// signed and encrypted whenever the channel is not None, Sign included:
// the body padded so that the sequence header, body, padding and signature
// fill whole OAEP blocks of the receiver's key (with ExtraPaddingSize when
// that key has more than 2048 bits), the MessageSize set to the length the
// chunk will have once encrypted, the whole signed with the sender's key as
// the policy asks, then everything from the sequence header on encrypted
// block by block with the receiver's key. Opening undoes and checks each
// step, with the fault in words. Under a policy whose AsymmetricSignature
// is not available (none of ours now: RSA-PSS has libtomcrypt's padding)
// both refuse with SignatureUnavailable before touching the chunk, so that
// no OPN chunk ever goes out unsigned.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "security_policy.h"
#include "security_random.h"
#include "security_rsa.h"
#include "security_symmetric.h"

namespace ostrel::bridge::crypto {

// chunk: message header, asymmetric security header, then from
// encryptedFrom the sequence header and the body.
ChunkFault SealAsymmetricChunk(const SecurityPolicy& policy, const RsaPrivateKey& senderKey,
                               const RsaPublicKey& receiverKey, SeededGenerator& generator, std::size_t encryptedFrom,
                               std::vector<std::uint8_t>& chunk);

// The chunk as received: decrypted with our key (the vector shrinks to the
// plaintext), the signature checked with the sender's (from its
// certificate), the padding checked; bodyEnd is where the body ends.
ChunkFault OpenAsymmetricChunk(const SecurityPolicy& policy, const RsaPrivateKey& receiverKey,
                               const RsaPublicKey& senderKey, std::size_t encryptedFrom,
                               std::vector<std::uint8_t>& chunk, std::size_t& bodyEnd);

// The most body bytes an OPN chunk of chunkBytes takes when headerBytes come
// before the sequence header.
std::size_t MaxAsymmetricBodyBytes(const SecurityPolicy& policy, const RsaPrivateKey& senderKey,
                                   const RsaPublicKey& receiverKey, std::size_t chunkBytes,
                                   std::size_t headerBytes) noexcept;

}  // namespace ostrel::bridge::crypto
