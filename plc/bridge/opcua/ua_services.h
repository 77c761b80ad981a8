#pragma once
// The service messages a reading client needs, as bodies of the secure
// channel's messages: each starts with the NodeId of its binary encoding,
// then the request or response header, then the service's fields.
// OpenSecureChannel (its mode and nonce), GetEndpoints, CreateSession (our
// certificate and nonce; the server's signature), ActivateSession (our
// signature; anonymous or a user name) and Read (the Value attribute, no
// timestamps).
// A response is decoded only as far as the client uses it; the rest of it
// is stepped over by its structure, so a server's extra fields never
// misalign what follows. Anything malformed is a clean refusal.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ua_binary.h"
#include "ua_node_id.h"
#include "ua_variant.h"

namespace ostrel::bridge::opcua {

// The numeric ids (namespace 0) of the messages' binary encodings.
constexpr std::uint32_t kServiceFaultId = 397;
constexpr std::uint32_t kGetEndpointsRequestId = 428;
constexpr std::uint32_t kGetEndpointsResponseId = 431;
constexpr std::uint32_t kOpenSecureChannelRequestId = 446;
constexpr std::uint32_t kOpenSecureChannelResponseId = 449;
constexpr std::uint32_t kCloseSecureChannelRequestId = 452;
constexpr std::uint32_t kCreateSessionRequestId = 461;
constexpr std::uint32_t kCreateSessionResponseId = 464;
constexpr std::uint32_t kActivateSessionRequestId = 467;
constexpr std::uint32_t kActivateSessionResponseId = 470;
constexpr std::uint32_t kCloseSessionRequestId = 473;
constexpr std::uint32_t kReadRequestId = 631;
constexpr std::uint32_t kReadResponseId = 634;
constexpr std::uint32_t kAnonymousIdentityTokenId = 321;
constexpr std::uint32_t kUserNameIdentityTokenId = 324;

constexpr std::uint32_t kValueAttribute = 13;
constexpr std::int32_t kTimestampsNeither = 3;
enum class SecurityTokenRequest : std::int32_t { Issue = 0, Renew = 1 };
enum class MessageSecurityMode : std::int32_t { Invalid = 0, None = 1, Sign = 2, SignAndEncrypt = 3 };
enum class UserTokenType : std::int32_t { Anonymous = 0, UserName = 1, Certificate = 2, IssuedToken = 3 };
constexpr std::int32_t kClientApplication = 1;

struct RequestHeader {
  NodeId AuthenticationToken;  // null until the session is created
  std::int64_t Timestamp = 0;  // the client's clock, 100 ns since 1601
  std::uint32_t RequestHandle = 0;
  std::uint32_t TimeoutHint = 0;  // ms; 0: none
};

struct ResponseHeader {
  std::int64_t Timestamp = 0;
  std::uint32_t RequestHandle = 0;
  std::uint32_t ServiceResult = 0;
};

enum class ResponseFault {
  None,
  Malformed,     // not a sound encoding of the expected response
  WrongType,     // another service's response
  ServiceFault,  // the server's ServiceFault: the header's ServiceResult says why
  BadResult,     // the expected response with a Bad ServiceResult
  Handle,        // the response of another request
  Count,         // a Read response without exactly one result per node asked
};
const char* DescribeResponseFault(ResponseFault fault) noexcept;

// A signature as the session's services carry it: the algorithm's URI and
// the signature's bytes. No algorithm: none at all (both fields null).
struct SignatureData {
  std::string Algorithm;
  std::vector<std::uint8_t> Signature;
};

// Under security None: no nonce (an empty one, as servers expect).
std::vector<std::uint8_t> EncodeOpenSecureChannelRequest(const RequestHeader& header, SecurityTokenRequest type,
                                                         std::uint32_t requestedLifetimeMs);
// Under Sign or SignAndEncrypt: the mode and the client's nonce, from which
// (with the server's) the token's keys are derived.
std::vector<std::uint8_t> EncodeOpenSecureChannelRequest(const RequestHeader& header, SecurityTokenRequest type,
                                                         MessageSecurityMode mode,
                                                         const std::vector<std::uint8_t>& clientNonce,
                                                         std::uint32_t requestedLifetimeMs);

struct OpenSecureChannelResponse {
  ResponseHeader Header;
  std::uint32_t ChannelId = 0;
  std::uint32_t TokenId = 0;
  std::int64_t CreatedAt = 0;
  std::uint32_t RevisedLifetimeMs = 0;
  UaBytes ServerNonce;
};
ResponseFault DecodeOpenSecureChannelResponse(const std::uint8_t* body, std::size_t size, std::uint32_t requestHandle,
                                              OpenSecureChannelResponse& response);

// The body of a CLO message; the server answers it by closing the socket.
std::vector<std::uint8_t> EncodeCloseSecureChannelRequest(const RequestHeader& header);

std::vector<std::uint8_t> EncodeGetEndpointsRequest(const RequestHeader& header, const std::string& endpointUrl);

// The end of a session (its subscriptions, of which the client has none,
// deleted with it), so that the server need not wait for the session's
// timeout to free its place. Its answer changes nothing.
std::vector<std::uint8_t> EncodeCloseSessionRequest(const RequestHeader& header);

struct UserTokenPolicy {
  std::string PolicyId;
  UserTokenType TokenType = UserTokenType::Anonymous;
  std::string SecurityPolicyUri;  // empty: the endpoint's policy
};

struct EndpointDescription {
  std::string EndpointUrl;
  std::string ServerApplicationUri;  // its certificate must name the same
  UaBytes ServerCertificate;
  MessageSecurityMode SecurityMode = MessageSecurityMode::Invalid;
  std::string SecurityPolicyUri;
  std::vector<UserTokenPolicy> UserTokens;
  std::uint8_t SecurityLevel = 0;
};

struct GetEndpointsResponse {
  ResponseHeader Header;
  std::vector<EndpointDescription> Endpoints;
};
ResponseFault DecodeGetEndpointsResponse(const std::uint8_t* body, std::size_t size, std::uint32_t requestHandle,
                                         GetEndpointsResponse& response);

struct CreateSessionParameters {
  std::string ApplicationUri;
  std::string ApplicationName;
  std::string EndpointUrl;
  std::string SessionName;
  double RequestedTimeoutMs = 0;
  std::uint32_t MaxResponseMessageSize = 0;
  // Empty (sent as null) under security None.
  std::vector<std::uint8_t> ClientNonce;
  std::vector<std::uint8_t> ClientCertificate;  // DER
};
std::vector<std::uint8_t> EncodeCreateSessionRequest(const RequestHeader& header,
                                                     const CreateSessionParameters& parameters);

struct CreateSessionResponse {
  ResponseHeader Header;
  NodeId SessionId;
  NodeId AuthenticationToken;
  double RevisedTimeoutMs = 0;
  UaBytes ServerNonce;
  UaBytes ServerCertificate;
  std::vector<EndpointDescription> Endpoints;
  // The server's signature over the client's certificate and nonce.
  SignatureData ServerSignature;
  std::uint32_t MaxRequestMessageSize = 0;
};
ResponseFault DecodeCreateSessionResponse(const std::uint8_t* body, std::size_t size, std::uint32_t requestHandle,
                                          CreateSessionResponse& response);

// clientSignature: ours over the server's certificate and nonce (none under
// security None).
std::vector<std::uint8_t> EncodeActivateSessionAnonymous(const RequestHeader& header, const std::string& policyId,
                                                         const SignatureData& clientSignature = SignatureData());

// A UserName identity token: the password as the token policy asks, either
// encrypted (EncryptionAlgorithm names how) or as it is (no algorithm).
struct UserNameToken {
  std::string PolicyId;
  std::string UserName;
  std::string Password;
  std::string EncryptionAlgorithm;  // empty: none
};
std::vector<std::uint8_t> EncodeActivateSessionUserName(const RequestHeader& header, const UserNameToken& token,
                                                        const SignatureData& clientSignature = SignatureData());

struct ActivateSessionResponse {
  ResponseHeader Header;
  UaBytes ServerNonce;
  std::vector<std::uint32_t> Results;
};
ResponseFault DecodeActivateSessionResponse(const std::uint8_t* body, std::size_t size, std::uint32_t requestHandle,
                                            ActivateSessionResponse& response);

std::vector<std::uint8_t> EncodeReadRequest(const RequestHeader& header, const NodeId* nodes, std::size_t count);

struct ReadResponse {
  ResponseHeader Header;
  std::vector<DataValue> Results;
};
// Count: the nodes the request asked for; the results answer them in order.
// response may hold an earlier response's results: they are decoded over,
// keeping their room, so a caller that keeps one response per request
// decodes reply after reply without allocating for the numbers.
ResponseFault DecodeReadResponse(const std::uint8_t* body, std::size_t size, std::uint32_t requestHandle,
                                 std::size_t count, ReadResponse& response);

// Every request's start: its encoding id, then the request header. The
// services beyond these (Browse, BrowseNext) are encoded with it too.
void WriteRequestStart(UaWriter& writer, std::uint32_t typeId, const RequestHeader& header);
// The response's encoding id and header; a ServiceFault or a Bad result
// ends the decoding with the header kept, for the caller's reaction.
ResponseFault ReadResponseStart(UaReader& reader, std::uint32_t typeId, std::uint32_t requestHandle,
                                ResponseHeader& header);

// For tests and the fuzz target's seeds: a response as a server sends it.
void WriteResponseStart(UaWriter& writer, std::uint32_t typeId, const ResponseHeader& header);

}  // namespace ostrel::bridge::opcua
