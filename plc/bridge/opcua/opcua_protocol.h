#pragma once
// OPC UA's binary protocol as the poll engine sees a protocol. The
// handshake is six exchanges: Hello and Acknowledge, OpenSecureChannel,
// GetEndpoints (the endpoint of the security asked for, its user token
// policies, the server's certificate), CreateSession, ActivateSession
// (anonymous or a user name), and a Read of the server's NamespaceArray and
// MaxNodesPerRead, from which the read plan resolves the nodes' namespaces
// and cuts the cycle's Read requests. Every reply may come in chunks,
// joined up to the size the Hello said the client takes. Between cycles
// the secure channel's token is renewed when three quarters of its
// lifetime have passed. A connection the bridge ends on its own closes its
// session and its channel, so that a server with few sessions has them
// back at once. A Bad service result is said in words with what the bridge
// does about it: a new connection (so a new channel and session), with
// fewer nodes a Read for BadTooManyOperations.
//
// Sign and SignAndEncrypt: the asymmetric OpenSecureChannel needs the
// server's certificate, so the first connection of a run discovers it
// (Hello, OpenSecureChannel with security None, GetEndpoints), chooses the
// endpoint, checks the certificate against the PKI store's trusted ones
// and, trusted, asks the engine for a new connection (HandshakeRestarts);
// that one opens the secure channel under the endpoint's policy and
// checks that GetEndpoints over it gives the same certificate. The
// endpoint stays known until a secure handshake fails.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../crypto/user_token_crypto.h"
#include "../plc_protocol.h"
#include "../protocol_diagnosis.h"
#include "endpoint_choice.h"
#include "opcua_settings.h"
#include "pki_store.h"
#include "read_plan.h"
#include "server_trust.h"
#include "signed_security.h"
#include "ua_channel.h"
#include "ua_session.h"

namespace ostrel::bridge::opcua {

// The name a [PLCn] section's Protocol= gives it.
constexpr const char* kOpcUaProtocolName = "OpcUa";

// The handshake's exchanges, in order.
enum HandshakeStep : std::size_t {
  kHelloStep,
  kOpenChannelStep,
  kGetEndpointsStep,
  kCreateSessionStep,
  kActivateSessionStep,
  kServerFactsStep,
  kOpcUaHandshakeSteps,
};

// An OPC UA request id is 32 bits.
constexpr RequestId kLastOpcUaRequestId = 0xFFFFFFFF;
// Read requests a server takes at once, as far as the protocol knows.
constexpr std::size_t kOpcUaUnbounded = 0xFFFF;
// The token is renewed when this share of its lifetime has passed.
constexpr Ticks kRenewAtNumerator = 3;
constexpr Ticks kRenewAtDenominator = 4;

class OpcUaProtocol final : public PlcProtocol {
 public:
  // random: where the password's encryption and the secure channel take
  // their random bytes; pki: the certificates of Sign and SignAndEncrypt
  // (null: a PLC that asks for them is refused in words). Both outlive
  // the protocol.
  explicit OpcUaProtocol(crypto::RandomSource& random, PkiStore* pki = nullptr) noexcept;

  const char* Name() const noexcept override { return "OPC UA"; }
  std::uint16_t DefaultPort() const noexcept override { return kDefaultOpcUaPort; }

  void ReadPlcKeys(SectionKeys& keys) override;
  bool AddArea(SectionKeys& keys, AreaPlacement& placement, std::string& why) override;
  void DropLastArea() override;
  std::string Describe() const override;
  std::string DescribeArea(std::size_t area) const override;
  std::vector<std::string> DescribeAreaParts(std::size_t area) const override;
  std::string DescribePart(std::size_t request, std::size_t answer, std::size_t area) const override;
  std::string DescribeCode(std::uint16_t code) const override;

  std::size_t FrameCapacity() const noexcept override { return kClientBufferBytes; }
  RequestId LastRequestId() const noexcept override { return kLastOpcUaRequestId; }
  bool RefusalKeepsWholeArea() const noexcept override { return false; }

  void Reset() override;
  std::size_t HandshakeSteps() const noexcept override { return kOpcUaHandshakeSteps; }
  std::size_t EncodeHandshake(std::size_t step, std::uint8_t* frame) override;
  bool TakeHandshakeReply(std::size_t step, const std::uint8_t* frame, std::size_t size) override;
  std::size_t PeerMaxInFlight() const noexcept override { return kOpcUaUnbounded; }

  std::size_t EncodeUpkeep(Ticks now, RequestId id, std::uint8_t* frame) override;
  bool TakeUpkeepReply(const std::uint8_t* frame, std::size_t size) noexcept override;
  // CloseSession (when one was created) and CloseSecureChannel (when the
  // channel is open), one after the other in the frame.
  std::size_t EncodeFarewell(RequestId id, std::uint8_t* frame) override;

  std::size_t RequestCount() const noexcept override { return plan_.RequestCount(); }
  std::size_t EncodeRequest(std::size_t request, RequestId id, std::uint8_t* frame) override;

  std::size_t HeaderBytes() const noexcept override { return kMessageHeaderBytes; }
  std::size_t FrameBytes(const std::uint8_t* header) const noexcept override;
  FrameJoin JoinFrame(const std::uint8_t*& frame, std::size_t& size) noexcept override;
  bool ReplyId(const std::uint8_t* frame, std::size_t size, RequestId& id) const noexcept override;
  ReplyResult TakeReply(std::size_t request, const std::uint8_t* frame, std::size_t size,
                        std::uint8_t* image) noexcept override;
  const char* TakeDiagnosis() noexcept override { return diagnosis_.Take(); }
  bool HandshakeRefused() const noexcept override { return refusedByServer_; }
  bool HandshakeRestarts() const noexcept override { return restarts_; }

  const OpcUaSettings& Settings() const noexcept { return settings_; }
  const std::string& Url() const noexcept { return url_; }
  const UaChannel& Channel() const noexcept { return channel_; }
  const ReadPlan& Plan() const noexcept { return plan_; }
  // The endpoint a discovery connection chose and trusted; none until then.
  bool EndpointKnown() const noexcept { return known_.Known; }

 private:
  // The endpoint chosen, its policy and the server's key, once the
  // discovery connection has trusted its certificate.
  struct KnownEndpoint {
    bool Known = false;
    EndpointDescription Endpoint;
    const crypto::SecurityPolicy* Policy = nullptr;
    crypto::RsaPublicKey ServerKey;
  };

  // Whether the section's security lets this step be sent; false with
  // the words said.
  bool SecurityAllows(std::size_t step);
  bool BeginSecureChannel();
  // The body of a request the session made, or the session's words when
  // it could make none (no random bytes for a nonce).
  bool SendSessionMessage(MessageType type, std::uint32_t requestId, const std::vector<std::uint8_t>& body);
  EndpointWanted Wanted() const noexcept;
  bool TakeEndpoints(const std::uint8_t* body, std::size_t size);
  bool Discover();
  bool SameEndpointAsDiscovered();
  void SayCertificateRefusal(std::uint32_t status);
  // The message frames built into frame (at most FrameCapacity()); 0, with
  // the words said, when there are none or they do not fit.
  std::size_t Deliver(std::uint8_t* frame);
  bool SendMessage(MessageType type, std::uint32_t requestId, const std::vector<std::uint8_t>& body);
  // Whether frame is the message JoinFrame joined last, of this kind.
  bool IsJoined(const std::uint8_t* frame, std::size_t size, MessageType kind) const noexcept;
  bool TakeStep(std::size_t step, const std::uint8_t* body, std::size_t size);
  bool TakeServerFacts(const std::uint8_t* body, std::size_t size);
  void SaySessionFailure() noexcept;
  void React(ResponseFault fault, std::uint32_t serviceResult) noexcept;

  crypto::RandomSource& random_;
  PkiStore* pki_;
  OpcUaSettings settings_;
  std::string host_;
  std::uint16_t port_ = kDefaultOpcUaPort;
  std::uint32_t timeoutHintMs_ = 0;
  std::string url_;
  ReadPlan plan_;
  UaChannel channel_;
  UaSession session_;
  // Of the current connection: the request id each handshake step was
  // sent with, the ActivateSession body made once CreateSession's answer
  // is in, each Read request's handle as last sent.
  std::uint32_t stepRequestId_ = 0;
  // The server created a session on this connection (activated or not).
  bool sessionCreated_ = false;
  std::vector<std::uint8_t> activateBody_;
  std::vector<std::uint32_t> handles_;
  // The frames being built; kept to spare an allocation each request.
  std::vector<std::uint8_t> out_;
  // The channel's token: its revised lifetime, since when it counts (the
  // first upkeep after the handshake, then each renewal's sending), and a
  // renewal sent but not yet answered.
  std::uint32_t tokenLifetimeMs_ = 0;
  Ticks tokenSince_ = 0;
  bool tokenCounting_ = false;
  Ticks renewalSentAt_ = 0;
  std::uint32_t renewalRequestId_ = 0;
  // The message JoinFrame handed on last.
  const std::uint8_t* joined_ = nullptr;
  // A wrong user or password is said in full once; its repeats say less.
  bool userRefusalSaid_ = false;
  mutable ProtocolDiagnosis diagnosis_;
  // The last handshake step failed on the server's Bad service result.
  bool refusedByServer_ = false;
  // Its step's words are said already (the trust's, the endpoint's).
  bool stepSaid_ = false;

  // Security. The endpoint outlives connections; this connection is a
  // secure one (not a discovery), its handshake came to its end, or the
  // discovery asks for a connection of its own.
  KnownEndpoint known_;
  bool secureConnection_ = false;
  bool handshakeDone_ = false;
  bool restarts_ = false;
  // The signed channel of a secure connection (None's for the others).
  SignedSecurity security_;
  // Our certificate and key, read from the PKI store once.
  OwnCertificate own_;
  bool ownRead_ = false;
  ServerTrust trust_;
};

// The system's random source for the protocols MakeOpcUaProtocol makes:
// the Win32 layer gives its own (CryptGenRandom) before it reads settings;
// without one, a password that must be encrypted is refused in words, never
// sent with bytes that are not random. It outlives every protocol made.
void UseSystemRandom(crypto::RandomSource* random) noexcept;

// A fresh OPC UA protocol with the system's random source and the PKI
// store given (UsePkiStore), for the protocol factory's table.
std::unique_ptr<PlcProtocol> MakeOpcUaProtocol();

}  // namespace ostrel::bridge::opcua
