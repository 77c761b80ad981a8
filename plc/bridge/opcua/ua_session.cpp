/*
 * Builds the requests that open a channel and a session, and takes their answers, in pairs: an
 * Encode call returns a body to send and the matching Take call decodes the reply. The caller
 * moves the bytes between the two. Each step leaves state for later ones: the chosen endpoint
 * supplies the user token policies, and CreateSession's token, nonce and certificate go into the
 * later headers, signature and encrypted password. Replies are matched against the latest
 * request's handle, so a reply must be taken before the next request is encoded. Failures come
 * back as false or an empty body, with the reason in why_; a null security_ means no signatures at
 * all.
 */
#include "ua_session.h"

#include <algorithm>
#include <chrono>

#include "../crypto/certificate_writer.h"
#include "../crypto/security_asymmetric.h"
#include "status_codes.h"
#include "ua_tcp.h"

namespace ostrel::bridge::opcua {

namespace {

// 100 ns intervals from 1601-01-01 to 1970-01-01, the system clock's epoch.
constexpr std::int64_t kUnixEpochAsDateTime = 116444736000000000;
// One second after the 1970 epoch is 1,000,000 microseconds, so it becomes 116444736000000000 +
// 10,000,000 = 116444736010000000.
constexpr std::int64_t kDateTimeTicksPerMicrosecond = 10;

// Casting to microseconds first makes the factor of ten right whatever tick the system clock
// counts in.
std::int64_t Now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return kUnixEpochAsDateTime +
         std::chrono::duration_cast<std::chrono::microseconds>(since).count() * kDateTimeTicksPerMicrosecond;
}

// The order matters: both session signatures cover a certificate followed by a nonce, and signer
// and verifier must join them alike.
std::vector<std::uint8_t> Joined(const std::vector<std::uint8_t>& first, const std::vector<std::uint8_t>& second) {
  std::vector<std::uint8_t> joined(first);
  joined.insert(joined.end(), second.begin(), second.end());
  return joined;
}

}  // namespace

// The mask drops the bits outside the code itself, so a refusal that carries extra bits still
// matches. A status of 0 matches none of the three.
bool IsUserRefusal(std::uint32_t status) noexcept {
  const std::uint32_t code = status & kStatusCodeMask;
  return code == kBadUserAccessDenied || code == kBadIdentityTokenRejected || code == kBadIdentityTokenInvalid;
}

// Forgets what was learned from the server, so that a new attempt starts with a null token and the
// handles start again at 1. security_ and user_ are left alone; EncodeActivateSession sets user_
// anew.
void UaSession::Reset() noexcept {
  handle_ = 0;
  authenticationToken_ = NodeId();
  endpoint_ = EndpointDescription();
  endpointPolicy_ = nullptr;
  serverNonce_.reset();
  serverCertificate_.reset();
  clientNonce_.clear();
  why_.clear();
  serviceResult_ = 0;
}

// Steps handle_, which the Take methods then expect in the reply. The token is null until
// TakeCreateSession has stored one, so the same code serves requests before and after the session
// exists.
RequestHeader UaSession::NextHeader(std::uint32_t timeoutHintMs) {
  // After 4294967295 comes 1, not 0: 0 is the value Reset leaves, when no request has been made
  // yet.
  handle_ = handle_ == UINT32_MAX ? 1 : handle_ + 1;
  RequestHeader header;
  header.AuthenticationToken = authenticationToken_;
  header.Timestamp = Now();
  header.RequestHandle = handle_;
  header.TimeoutHint = timeoutHintMs;
  return header;
}

// Turns a decoder's verdict into true, or into false with why_ set. serviceResult_ is cleared
// first, so a malformed reply cannot be judged by the status of an earlier one.
bool UaSession::Checked(ResponseFault fault, const ResponseHeader& header, const char* service) {
  serviceResult_ = 0;
  if (fault == ResponseFault::None) return true;
  // Only for these two faults is the header's ServiceResult the reason; the others are told by the
  // kind of fault.
  if (fault == ResponseFault::ServiceFault || fault == ResponseFault::BadResult) {
    serviceResult_ = header.ServiceResult;
    why_ = std::string("the server answers ") + service + " with " + DescribeStatusCode(header.ServiceResult);
  } else {
    why_ = std::string("the server's answer to ") + service + " is " + DescribeResponseFault(fault);
  }
  return false;
}

// An empty body means failure, with the reason in why_. The token is cleared explicitly because a
// Renew may come after CreateSession, when NextHeader fills in the session's token.
std::vector<std::uint8_t> UaSession::EncodeOpenChannel(SecurityTokenRequest type, std::uint32_t timeoutHintMs) {
  // The channel's requests carry no session token.
  RequestHeader header = NextHeader(timeoutHintMs);
  header.AuthenticationToken = NodeId();
  if (security_ == nullptr) return EncodeOpenSecureChannelRequest(header, type, kRequestedTokenLifetimeMs);
  // TakeOpenChannel passes on only the server's nonce, so security_ itself must hold this one
  // until the answer arrives and the keys are derived from both.
  const std::vector<std::uint8_t>& nonce = security_->NewClientNonce();
  if (nonce.empty()) {
    why_ = security_->Fault();
    return {};
  }
  // None cannot occur here, since a null security_ has already returned above.
  const MessageSecurityMode mode =
      security_->SignsOnly() ? MessageSecurityMode::Sign : MessageSecurityMode::SignAndEncrypt;
  return EncodeOpenSecureChannelRequest(header, type, mode, nonce, kRequestedTokenLifetimeMs);
}

bool UaSession::TakeOpenChannel(const std::uint8_t* body, std::size_t size, OpenSecureChannelResponse& response) {
  if (!Checked(DecodeOpenSecureChannelResponse(body, size, handle_, response), response.Header, "OpenSecureChannel"))
    return false;
  // Without security there are no keys to derive and the decoded response is enough. Otherwise the
  // step succeeds only once security_ has accepted the token's id and nonce.
  if (security_ == nullptr || security_->TakeToken(response.TokenId, BytesOf(response.ServerNonce))) return true;
  why_ = std::string("the server's OpenSecureChannel gives no keys: ") + security_->Fault();
  return false;
}

std::vector<std::uint8_t> UaSession::EncodeGetEndpoints(const std::string& endpointUrl, std::uint32_t timeoutHintMs) {
  return EncodeGetEndpointsRequest(NextHeader(timeoutHintMs), endpointUrl);
}

bool UaSession::TakeGetEndpoints(const std::uint8_t* body, std::size_t size, const std::string& endpointUrl,
                                 const EndpointWanted& wanted) {
  GetEndpointsResponse response;
  if (!Checked(DecodeGetEndpointsResponse(body, size, handle_, response), response.Header, "GetEndpoints"))
    return false;
  const EndpointChoice choice = ChooseEndpoint(response.Endpoints, wanted, endpointUrl);
  if (choice.Endpoint == nullptr) {
    why_ = choice.Why;
    return false;
  }
  // Copied, because the choice is made among the endpoints of the local response, which is gone on
  // return. A refused choice leaves the earlier endpoint in place.
  endpoint_ = *choice.Endpoint;
  endpointPolicy_ = choice.Policy;
  return true;
}

std::vector<std::uint8_t> UaSession::EncodeCreateSession(const std::string& endpointUrl,
                                                         const std::string& sessionName,
                                                         std::uint32_t maxResponseBytes, std::uint32_t timeoutHintMs) {
  CreateSessionParameters parameters;
  parameters.ApplicationUri = kClientApplicationUri;
  parameters.ApplicationName = kClientApplicationName;
  parameters.EndpointUrl = endpointUrl;
  parameters.SessionName = sessionName;
  parameters.RequestedTimeoutMs = kRequestedSessionTimeoutMs;
  parameters.MaxResponseMessageSize = maxResponseBytes;
  // Cleared even without security, so no nonce of an earlier attempt lingers.
  clientNonce_.clear();
  if (security_ != nullptr) {
    // The server's certificate checks that the URI is the one in ours.
    const SecurityParties& parties = security_->Parties();
    parameters.ApplicationUri = parties.OwnApplicationUri;
    parameters.ClientCertificate = parties.OwnCertificate;
    // The zeros only give the buffer its size; Fill must overwrite them, and if it fails no
    // request is encoded and no handle is used up.
    clientNonce_.assign(kSessionNonceBytes, 0);
    if (!security_->Random().Fill(clientNonce_.data(), clientNonce_.size())) {
      why_ = "the system gave no random bytes for the session's nonce";
      return {};
    }
    // The member keeps its copy because CheckServerSignature needs the same bytes when the answer
    // comes.
    parameters.ClientNonce = clientNonce_;
  }
  return EncodeCreateSessionRequest(NextHeader(timeoutHintMs), parameters);
}

// The server proves it holds its certificate's key by signing what we sent:
// our certificate and our nonce, with the policy's algorithm.
bool UaSession::CheckServerSignature(const CreateSessionResponse& response) {
  const SecurityParties& parties = security_->Parties();
  if (parties.Policy == nullptr) {
    why_ = "CreateSession on a signed channel that has not begun";
    return false;
  }
  const crypto::SecurityPolicy& policy = *parties.Policy;
  // The signature below is verified with parties.ServerKey, so the certificate sent here must be
  // the very one known for the channel. It is also stored later, for our signature and the
  // password's encryption.
  if (BytesOf(response.ServerCertificate) != parties.ServerCertificate) {
    why_ = "the server's certificate in CreateSession is not the one its endpoint gave";
    return false;
  }
  // An absent nonce is refused like a short one, and is tested first because its size cannot be
  // asked. Our own ActivateSession signature will cover this nonce.
  if (!response.ServerNonce || response.ServerNonce->size() < kSessionNonceBytes) {
    why_ = "the server's nonce in CreateSession is shorter than 32 bytes";
    return false;
  }
  const SignatureData& signature = response.ServerSignature;
  // Verification uses the policy's algorithm whatever the response names, so a different name is
  // refused here with a clear reason.
  if (signature.Algorithm != policy.AsymmetricSignatureUri) {
    why_ = "the server signs CreateSession with '" + signature.Algorithm + "', not with the policy's " +
           policy.AsymmetricSignatureUri;
    return false;
  }
  const std::vector<std::uint8_t> signedBytes = Joined(parties.OwnCertificate, clientNonce_);
  const crypto::AsymmetricFault fault =
      crypto::VerifyRsa(parties.ServerKey, policy.AsymmetricSignature, signedBytes.data(), signedBytes.size(),
                        signature.Signature.data(), signature.Signature.size());
  if (fault == crypto::AsymmetricFault::None) return true;
  why_ = std::string("the server's signature in CreateSession does not prove its certificate's key: ") +
         crypto::DescribeAsymmetricFault(fault);
  return false;
}

bool UaSession::TakeCreateSession(const std::uint8_t* body, std::size_t size) {
  CreateSessionResponse response;
  if (!Checked(DecodeCreateSessionResponse(body, size, handle_, response), response.Header, "CreateSession"))
    return false;
  // Checked before anything is stored, so a failed signature leaves the token, nonce and
  // certificate as they were.
  if (security_ != nullptr && !CheckServerSignature(response)) return false;
  authenticationToken_ = response.AuthenticationToken;
  serverNonce_ = response.ServerNonce;
  // A server may leave its certificate out here; the endpoint's then serves, so a password can
  // still be encrypted without channel security.
  serverCertificate_ = response.ServerCertificate ? response.ServerCertificate : endpoint_.ServerCertificate;
  return true;
}

// The first policy of the type wins. The pointer leads into endpoint_, so it holds only until
// Reset or TakeGetEndpoints replaces that.
const UserTokenPolicy* UaSession::TokenPolicy(UserTokenType type) const noexcept {
  for (const UserTokenPolicy& policy : endpoint_.UserTokens)
    if (policy.TokenType == type) return &policy;
  return nullptr;
}

std::string UaSession::EndpointWords() const {
  if (endpoint_.SecurityMode == MessageSecurityMode::None || endpoint_.SecurityPolicyUri == kSecurityPolicyNoneUri)
    return "security None";
  return "security " + SecurityPolicyName(endpoint_.SecurityPolicyUri) + " " + SecurityModeName(endpoint_.SecurityMode);
}

// Ours proves to the server that we hold our certificate's key: over its
// certificate and the nonce it gave in CreateSession.
bool UaSession::SignForServer(crypto::RandomSource& random, SignatureData& signature) {
  const SecurityParties& parties = security_->Parties();
  if (parties.Policy == nullptr) {
    why_ = "ActivateSession on a signed channel that has not begun";
    return false;
  }
  // SignRsa takes a seeded generator rather than the random source, so seeding must succeed before
  // signing.
  crypto::SeededGenerator generator;
  if (!generator.Seed(random)) {
    why_ = "the system gave no random bytes to sign ActivateSession with";
    return false;
  }
  // The server's certificate field may hold a chain, and only its leaf goes under the signature.
  const std::vector<std::uint8_t> signedBytes =
      Joined(LeafCertificate(BytesOf(serverCertificate_)), BytesOf(serverNonce_));
  const crypto::AsymmetricFault fault = crypto::SignRsa(parties.OwnKey, parties.Policy->AsymmetricSignature, generator,
                                                        signedBytes.data(), signedBytes.size(), signature.Signature);
  if (fault != crypto::AsymmetricFault::None) {
    why_ = std::string("ActivateSession cannot be signed with our key: ") + crypto::DescribeAsymmetricFault(fault);
    return false;
  }
  // Set only once signing has succeeded, since an empty algorithm stands for no signature.
  signature.Algorithm = parties.Policy->AsymmetricSignatureUri;
  return true;
}

bool UaSession::EncodeActivateSession(const ClientIdentity& identity, crypto::RandomSource& random,
                                      std::uint32_t timeoutHintMs, std::vector<std::uint8_t>& body) {
  // Kept for TakeActivateSession, which names the user if the server refuses.
  user_ = identity.User;
  const RequestHeader header = NextHeader(timeoutHintMs);
  SignatureData signature;
  if (security_ != nullptr && !SignForServer(random, signature)) return false;
  // An empty User selects the anonymous token, and any Password is then ignored. The policy id
  // sent is the one the server listed for that token type.
  if (identity.User.empty()) {
    const UserTokenPolicy* anonymous = TokenPolicy(UserTokenType::Anonymous);
    if (anonymous == nullptr) {
      why_ = "the server takes no anonymous client on its endpoint with " + EndpointWords() + ": set User and Password";
      return false;
    }
    body = EncodeActivateSessionAnonymous(header, anonymous->PolicyId, signature);
    return true;
  }
  const UserTokenPolicy* userName = TokenPolicy(UserTokenType::UserName);
  if (userName == nullptr) {
    why_ = "the server takes no user name and password on its endpoint with " + EndpointWords();
    return false;
  }
  return EncodeUserName(identity, *userName, random, header, signature, body);
}

// The password as the token policy's security policy asks (the endpoint's
// when the token names none): as it is under None, else encrypted with the
// server's certificate and nonce.
bool UaSession::EncodeUserName(const ClientIdentity& identity, const UserTokenPolicy& policy,
                               crypto::RandomSource& random, const RequestHeader& header,
                               const SignatureData& signature, std::vector<std::uint8_t>& body) {
  UserNameToken token;
  token.PolicyId = policy.PolicyId;
  token.UserName = identity.User;
  // A token policy naming its own URI overrides the endpoint's, so a password can be encrypted
  // even on an endpoint with security None.
  const std::string policyUri = policy.SecurityPolicyUri.empty() ? endpoint_.SecurityPolicyUri : policy.SecurityPolicyUri;
  if (policyUri == kSecurityPolicyNoneUri) {
    token.Password = identity.Password;
  } else {
    crypto::EncryptedSecret secret;
    // Needs the nonce and certificate that TakeCreateSession stored, so it cannot run before that
    // step.
    const crypto::SecretFault fault = crypto::EncryptUserSecret(policyUri, BytesOf(serverCertificate_), identity.Password,
                                                                BytesOf(serverNonce_), random, secret);
    if (fault != crypto::SecretFault::None) {
      why_ = "the password cannot be encrypted as the server's user token policy " + SecurityPolicyName(policyUri) +
             " asks: " + crypto::DescribeSecretFault(fault);
      return false;
    }
    // The string here is a byte container: the encrypted bytes may include zeros, and the iterator
    // pair keeps them all.
    token.Password.assign(secret.Bytes.begin(), secret.Bytes.end());
    token.EncryptionAlgorithm = secret.AlgorithmUri;
  }
  body = EncodeActivateSessionUserName(header, token, signature);
  return true;
}

bool UaSession::TakeActivateSession(const std::uint8_t* body, std::size_t size) {
  ActivateSessionResponse response;
  if (Checked(DecodeActivateSessionResponse(body, size, handle_, response), response.Header, "ActivateSession"))
    return true;
  // Replaces the general message from Checked with one about the user. A malformed or mismatched
  // reply leaves serviceResult_ at 0 and so keeps its own message.
  if (IsUserRefusal(serviceResult_)) {
    why_ = user_.empty() ? "the server refused the anonymous client (" + DescribeStatusCode(serviceResult_) + ")"
                         : "the server refused user " + user_ + ": wrong user name or password (" +
                               DescribeStatusCode(serviceResult_) + ")";
  }
  return false;
}

std::vector<std::uint8_t> UaSession::EncodeReadServerFacts(std::uint32_t timeoutHintMs) {
  // TakeServerFacts reads the results by this position, 0 for the namespaces and 1 for the limit,
  // and expects exactly two.
  const NodeId nodes[] = {NodeId::Number(0, kNamespaceArrayNode), NodeId::Number(0, kMaxNodesPerReadNode)};
  return EncodeReadRequest(NextHeader(timeoutHintMs), nodes, 2);
}

bool UaSession::TakeServerFacts(const std::uint8_t* body, std::size_t size, ServerFacts& facts) {
  ReadResponse response;
  if (!Checked(DecodeReadResponse(body, size, handle_, 2, response), response.Header, "the Read of NamespaceArray"))
    return false;
  const DataValue& namespaces = response.Results[0];
  // The count passed to the decoder ensures both results exist. Value is tested before it is
  // dereferenced, so a result without one is refused here.
  if (IsBad(namespaces.StatusOrGood()) || !namespaces.Value || namespaces.Value->Type != BuiltinType::String ||
      !namespaces.Value->IsArray) {
    why_ = "the server's NamespaceArray (i=2255) does not read as an array of strings" +
           (IsBad(namespaces.StatusOrGood()) ? " (" + DescribeStatusCode(namespaces.StatusOrGood()) + ")" : std::string());
    return false;
  }
  // A null string becomes an empty entry instead of being skipped, because a namespace is known by
  // its position: in "a", null, "c" the last must stay at index 2.
  facts.NamespaceArray.clear();
  for (const VariantElement& element : namespaces.Value->Elements)
    facts.NamespaceArray.push_back(element.Bytes.value_or(std::string()));
  // Absent, unreadable or 0: the server sets no limit.
  const DataValue& limit = response.Results[1];
  facts.MaxNodesPerRead = 0;
  // The size test guards the access to the first element. Larger values are capped: 5000000000
  // becomes 4294967295, where a plain cast would wrap it to 705032704.
  if (!IsBad(limit.StatusOrGood()) && limit.Value && !limit.Value->IsArray && limit.Value->Elements.size() == 1 &&
      IsUnsignedInteger(limit.Value->Type))
    facts.MaxNodesPerRead = static_cast<std::uint32_t>(std::min<std::uint64_t>(limit.Value->Elements[0].Integer, UINT32_MAX));
  return true;
}

}  // namespace ostrel::bridge::opcua
