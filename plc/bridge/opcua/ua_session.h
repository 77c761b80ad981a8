#pragma once
// A client's exchanges with an OPC UA server up to a session it can read
// with, each as a request body to send and a response body to take: the
// secure channel's OpenSecureChannel (issue and renewal), GetEndpoints and
// the endpoint with security None it picks, CreateSession, ActivateSession
// anonymous or with a UserName token (the password encrypted as the token
// policy asks), and the Read of the server's NamespaceArray and
// MaxNodesPerRead. On a signed channel (UseSecurity) the same exchanges
// carry the mode and nonces, our certificate and the signatures: the
// server's in CreateSession is checked, ours in ActivateSession made. Each response is checked against its request (its type
// and request handle) and what failed is said in words; a server's Bad
// result is kept for the caller's reaction. Plain methods with no socket:
// the bridge's engine and a blocking client both drive them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../crypto/user_token_crypto.h"
#include "endpoint_choice.h"
#include "signed_security.h"
#include "ua_services.h"

namespace ostrel::bridge::opcua {

// How the client names itself to servers.
constexpr const char* kClientApplicationUri = "urn:ostrel:bridge";
constexpr const char* kClientApplicationName = "OstrelIn bridge";
// The secure channel's token lifetime the client asks for; the server revises it.
constexpr std::uint32_t kRequestedTokenLifetimeMs = 600000;
// How long the server keeps a session the client does not use.
constexpr double kRequestedSessionTimeoutMs = 120000;
// The server's variables every connect reads (namespace 0).
constexpr std::uint32_t kNamespaceArrayNode = 2255;
constexpr std::uint32_t kMaxNodesPerReadNode = 11705;

// A user and password; an empty user is anonymous.
struct ClientIdentity {
  std::string User;
  std::string Password;
};

struct ServerFacts {
  std::vector<std::string> NamespaceArray;
  std::uint32_t MaxNodesPerRead = 0;  // 0: no limit
};

// Whether a StatusCode says the server did not take the user and password.
bool IsUserRefusal(std::uint32_t status) noexcept;

// The length of the nonce the client sends in CreateSession, and the least a
// server's may have on a signed channel.
constexpr std::size_t kSessionNonceBytes = 32;

class UaSession {
 public:
  // A new connection: no session, handles from the start. The security
  // given by UseSecurity stays.
  void Reset() noexcept;
  // The signed channel the session's exchanges go on (begun with the
  // endpoint's parties), or nullptr for security None, the default. Not
  // owned: it must outlive the connection.
  void UseSecurity(SignedSecurity* security) noexcept { security_ = security; }
  // A request header with a fresh request handle and the session's token.
  RequestHeader NextHeader(std::uint32_t timeoutHintMs);
  std::uint32_t LastHandle() const noexcept { return handle_; }

  // On a signed channel: its mode and a new client nonce (empty, with
  // Why(), when the system gave no random bytes).
  std::vector<std::uint8_t> EncodeOpenChannel(SecurityTokenRequest type, std::uint32_t timeoutHintMs);
  // On a signed channel the server's nonce gives the security the token's
  // keys (response.ServerNonce holds it too); false, with Why(), for a
  // nonce the policy does not take.
  bool TakeOpenChannel(const std::uint8_t* body, std::size_t size, OpenSecureChannelResponse& response);

  std::vector<std::uint8_t> EncodeGetEndpoints(const std::string& endpointUrl, std::uint32_t timeoutHintMs);
  // Picks the endpoint of the mode and policy wanted (ChooseEndpoint: the
  // one of endpointUrl if the server lists it so, else the first), false,
  // with Why() listing what the server offers, when there is none.
  bool TakeGetEndpoints(const std::uint8_t* body, std::size_t size, const std::string& endpointUrl,
                        const EndpointWanted& wanted = EndpointWanted());
  const EndpointDescription& Endpoint() const noexcept { return endpoint_; }
  // The chosen endpoint's policy; null under security None.
  const crypto::SecurityPolicy* EndpointPolicy() const noexcept { return endpointPolicy_; }

  // On a signed channel: our certificate, its ApplicationUri and a new
  // nonce of kSessionNonceBytes (empty, with Why(), without random bytes).
  std::vector<std::uint8_t> EncodeCreateSession(const std::string& endpointUrl, const std::string& sessionName,
                                                std::uint32_t maxResponseBytes, std::uint32_t timeoutHintMs);
  // On a signed channel also false, with Why(), when the server's
  // certificate is not the endpoint's, its nonce is short, or its signature
  // over our certificate and nonce does not verify.
  bool TakeCreateSession(const std::uint8_t* body, std::size_t size);

  // false, with Why(), when the endpoint has no token policy for the
  // identity or the password cannot be encrypted as its policy asks. On a
  // signed channel it carries our signature over the server's certificate
  // and nonce. The token policy comes from Endpoint(): on a signed channel
  // that must be the endpoint of the channel's own policy and mode, since a
  // server takes only that endpoint's PolicyIds (node-opcua answers another
  // endpoint's with BadIdentityTokenInvalid).
  bool EncodeActivateSession(const ClientIdentity& identity, crypto::RandomSource& random,
                             std::uint32_t timeoutHintMs, std::vector<std::uint8_t>& body);
  bool TakeActivateSession(const std::uint8_t* body, std::size_t size);

  std::vector<std::uint8_t> EncodeReadServerFacts(std::uint32_t timeoutHintMs);
  bool TakeServerFacts(const std::uint8_t* body, std::size_t size, ServerFacts& facts);

  // Of the last Take that failed: why, in words, and the server's Bad
  // result when it gave one (0 otherwise).
  const std::string& Why() const noexcept { return why_; }
  std::uint32_t ServiceResult() const noexcept { return serviceResult_; }

 private:
  bool Checked(ResponseFault fault, const ResponseHeader& header, const char* service);
  bool CheckServerSignature(const CreateSessionResponse& response);
  bool SignForServer(crypto::RandomSource& random, SignatureData& signature);
  std::string EndpointWords() const;
  const UserTokenPolicy* TokenPolicy(UserTokenType type) const noexcept;
  bool EncodeUserName(const ClientIdentity& identity, const UserTokenPolicy& policy, crypto::RandomSource& random,
                      const RequestHeader& header, const SignatureData& signature, std::vector<std::uint8_t>& body);

  SignedSecurity* security_ = nullptr;
  std::vector<std::uint8_t> clientNonce_;  // of the last CreateSession
  std::uint32_t handle_ = 0;
  NodeId authenticationToken_;
  EndpointDescription endpoint_;
  const crypto::SecurityPolicy* endpointPolicy_ = nullptr;
  UaBytes serverNonce_;
  UaBytes serverCertificate_;
  std::string user_;  // of the last ActivateSession, for its refusal's words
  std::string why_;
  std::uint32_t serviceResult_ = 0;
};

}  // namespace ostrel::bridge::opcua
