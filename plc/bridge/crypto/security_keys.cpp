/*
 * Turns the two nonces of a channel into one key set per direction. DeriveChannelKeys checks the
 * nonce lengths, then calls DeriveKeys twice with the roles of secret and seed exchanged;
 * DeriveKeys makes one PRF stream and cuts it up. No state is kept, so both ends reach the same
 * keys from the same nonces.
 */
#include "security_keys.h"

#include <bearssl.h>

namespace ostrel::bridge::crypto {
namespace {
// P_SHA256 is TLS 1.2's PRF with an empty label: BearSSL's PRF hashes the
// label's bytes before the seed's, and an empty label adds none.
constexpr const char* kNoLabel = "";

// The range must lie inside bytes; DeriveKeys ensures it by making the stream as long as its three
// cuts together.
std::vector<std::uint8_t> Slice(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t size) {
  return std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(from + size));
}
}  // namespace

const char* DescribeKeyFault(KeyFault fault) noexcept {
  switch (fault) {
    case KeyFault::None: return "no fault";
    case KeyFault::ClientNonceLength: return "the client's nonce is not as long as the security policy asks";
    case KeyFault::ServerNonceLength: return "the server's nonce is not as long as the security policy asks";
  }
  return "unknown key fault";
}

SymmetricKeys DeriveKeys(const SecurityPolicy& policy, const std::vector<std::uint8_t>& secret,
                         const std::vector<std::uint8_t>& seed) {
  // For the AES-256 policies this is 32 + 32 + 16 = 80 bytes, cut at 0, 32 and 64. A changed
  // length also moves the cuts after it.
  const std::size_t total = policy.DerivedSignatureKeyBytes + policy.EncryptionKeyBytes + policy.EncryptionBlockBytes;
  std::vector<std::uint8_t> stream(total);
  br_tls_prf_seed_chunk chunk{seed.data(), seed.size()};
  br_tls12_sha256_prf(stream.data(), stream.size(), secret.data(), secret.size(), kNoLabel, 1, &chunk);
  SymmetricKeys keys;
  keys.SigningKey = Slice(stream, 0, policy.DerivedSignatureKeyBytes);
  keys.EncryptingKey = Slice(stream, policy.DerivedSignatureKeyBytes, policy.EncryptionKeyBytes);
  keys.InitializationVector =
      Slice(stream, policy.DerivedSignatureKeyBytes + policy.EncryptionKeyBytes, policy.EncryptionBlockBytes);
  return keys;
}

KeyFault DeriveChannelKeys(const SecurityPolicy& policy, const std::vector<std::uint8_t>& clientNonce,
                           const std::vector<std::uint8_t>& serverNonce, ChannelKeys& keys) {
  // Both lengths are checked before anything is derived, so keys is untouched on a fault.
  if (clientNonce.size() != policy.SecureChannelNonceBytes) return KeyFault::ClientNonceLength;
  if (serverNonce.size() != policy.SecureChannelNonceBytes) return KeyFault::ServerNonceLength;
  // With secret and seed exchanged, each direction would get the other's keys.
  keys.Client = DeriveKeys(policy, serverNonce, clientNonce);
  keys.Server = DeriveKeys(policy, clientNonce, serverNonce);
  return KeyFault::None;
}

}  // namespace ostrel::bridge::crypto
