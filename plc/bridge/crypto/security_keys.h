#pragma once
// The symmetric keys of a secure channel, derived from the two nonces of
// OpenSecureChannel with the policy's P_SHA256: the keys a side uses for
// what it sends come from P_SHA256(the other side's nonce, its own nonce),
// cut into the signing key, the encrypting key and the IV, in that order.
#include <cstdint>
#include <vector>

#include "security_policy.h"

namespace ostrel::bridge::crypto {

struct SymmetricKeys {
  std::vector<std::uint8_t> SigningKey;
  std::vector<std::uint8_t> EncryptingKey;
  std::vector<std::uint8_t> InitializationVector;
};

struct ChannelKeys {
  SymmetricKeys Client;  // protects what the client sends
  SymmetricKeys Server;  // protects what the server sends
};

enum class KeyFault { None, ClientNonceLength, ServerNonceLength };
const char* DescribeKeyFault(KeyFault fault) noexcept;

// Each nonce must have the policy's SecureChannelNonceLength: a shorter one
// would weaken every key of the channel.
KeyFault DeriveChannelKeys(const SecurityPolicy& policy, const std::vector<std::uint8_t>& clientNonce,
                           const std::vector<std::uint8_t>& serverNonce, ChannelKeys& keys);

// One side's keys: P_SHA256(secret, seed) cut as the policy says.
SymmetricKeys DeriveKeys(const SecurityPolicy& policy, const std::vector<std::uint8_t>& secret,
                         const std::vector<std::uint8_t>& seed);

}  // namespace ostrel::bridge::crypto
