#pragma once
// A secure channel signed, or signed and encrypted, under one of the
// policies of crypto::SecurityPolicies(): the OPN chunks asymmetric (our
// certificate and the server's certificate thumbprint in their header,
// signed with our key, encrypted with the server's), every other chunk
// symmetric with the keys that each OpenSecureChannel's nonces derive. A
// renewal brings new keys: what the client sends uses them at once, and
// what the server sends is opened with the keys of the token its chunk
// names, the previous one's kept until the server has moved on. Every check
// that fails (a header, a signature, a padding, a certificate that is not
// the endpoint's) fails the chunk, with its fault in words.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../crypto/certificate_writer.h"
#include "../crypto/security_keys.h"
#include "../crypto/security_policy.h"
#include "../crypto/security_random.h"
#include "../crypto/security_rsa.h"
#include "../crypto/security_symmetric.h"
#include "../crypto/user_token_crypto.h"
#include "channel_security.h"

namespace ostrel::bridge::opcua {

// Who speaks on the channel, and how: the policy and mode the endpoint
// chosen names, our certificate, its key and the ApplicationUri in it (which
// CreateSession must send as it is), the server's certificate (from
// GetEndpoints, byte for byte as the endpoint gave it) and its key
// (crypto::ReadCertificateKey or the trust check's verdict).
struct SecurityParties {
  const crypto::SecurityPolicy* Policy = nullptr;
  crypto::ChunkProtection Protection = crypto::ChunkProtection::SignAndEncrypt;
  std::vector<std::uint8_t> OwnCertificate;
  crypto::RsaPrivateKey OwnKey;
  std::string OwnApplicationUri;
  std::vector<std::uint8_t> ServerCertificate;
  crypto::RsaPublicKey ServerKey;
};

// How a connection uses it (the order the handshake runs in):
//   Begin(parties) once the endpoint and its certificate are known;
//   UaChannel::Use(security) and UaSession::UseSecurity(&security) before
//   the Hello; the session's EncodeOpenChannel draws NewClientNonce() and
//   its TakeOpenChannel gives the server's nonce to TakeToken(), for the
//   first token and each renewal alike; then every MSG and CLO is sealed
//   and opened with the token's keys.

// The first certificate of a chain (DER's first element, whose length says
// where it ends), or all of der when it is not one: a server may give its
// chain where its certificate is asked for, and the thumbprint and the
// session's signatures name its own certificate alone.
std::vector<std::uint8_t> LeafCertificate(const std::vector<std::uint8_t>& der);

class SignedSecurity final : public ChannelSecurity {
 public:
  explicit SignedSecurity(crypto::RandomSource& random) noexcept;

  // A new connection under these parties: no token's keys until the first
  // OpenSecureChannel is answered. false, with Fault(), when they cannot
  // make a channel (no policy, a key the policy does not allow).
  bool Begin(const SecurityParties& parties);
  const SecurityParties& Parties() const noexcept { return parties_; }
  // The system's generator the channel draws from, for the session's nonce
  // and signatures.
  crypto::RandomSource& Random() const noexcept { return random_; }
  // Whether the mode is Sign (MSG chunks signed, not encrypted), for the
  // mode OpenSecureChannel names.
  bool SignsOnly() const noexcept { return parties_.Protection == crypto::ChunkProtection::Sign; }

  // The client nonce for the next OpenSecureChannel request (issue or
  // renewal): the policy's SecureChannelNonceLength random bytes, kept for
  // the keys; empty, with Fault(), when the system gave no random bytes.
  const std::vector<std::uint8_t>& NewClientNonce();
  // The OpenSecureChannel response's token and server nonce: the keys of
  // that token derived; what is sent from now on is protected with them.
  // false, with Fault(), for a nonce of the wrong length.
  bool TakeToken(std::uint32_t tokenId, const std::vector<std::uint8_t>& serverNonce);

  // Why the last call failed (a check of a received chunk included), in words.
  const char* Fault() const noexcept override { return fault_; }

  const char* PolicyUri() const noexcept override;
  void WriteAsymmetricHeader(UaWriter& writer) const override;
  bool ReadAsymmetricHeader(UaReader& reader) const override;
  std::size_t BodyRoom(std::size_t chunkBytes, std::size_t headBytes, bool asymmetric) const noexcept override;
  bool Seal(std::vector<std::uint8_t>& chunk, const ChunkLayout& layout) override;
  bool Open(const std::uint8_t* chunk, std::size_t size, const ChunkLayout& layout, const std::uint8_t*& body,
            std::size_t& bodySize) override;

 private:
  struct TokenKeys {
    std::uint32_t TokenId = 0;
    crypto::ChannelKeys Keys;
    bool Valid = false;
  };

  bool Failed(const char* fault) const noexcept;
  const TokenKeys* KeysOfReceived(std::uint32_t tokenId) noexcept;
  bool SealAsymmetric(std::vector<std::uint8_t>& chunk, const ChunkLayout& layout);
  bool OpenAsymmetric(const ChunkLayout& layout, std::size_t& bodyEnd);

  crypto::RandomSource& random_;
  SecurityParties parties_;
  std::vector<std::uint8_t> clientNonce_;
  TokenKeys current_;
  TokenKeys previous_;
  std::array<std::uint8_t, crypto::kThumbprintBytes> ownThumbprint_{};
  std::array<std::uint8_t, crypto::kThumbprintBytes> serverThumbprint_{};
  std::vector<std::uint8_t> opened_;  // the plain chunk Open() points into
  // mutable: the header's check is const in ChannelSecurity, and says why too.
  mutable const char* fault_ = "";
};

}  // namespace ostrel::bridge::opcua
