#include "ua_services.h"

#include "status_codes.h"

namespace ostrel::bridge::opcua {

namespace {

// An ApplicationDescription, an EndpointDescription's smallest encoding and a
// UserTokenPolicy's: lower bounds for their arrays' lengths.
constexpr std::size_t kMinEndpointBytes = 40;
constexpr std::size_t kMinUserTokenBytes = 20;
constexpr std::size_t kMinStringBytes = 4;
constexpr std::size_t kMinReadValueBytes = 1;
constexpr std::size_t kInt32Bytes = 4;
constexpr std::uint32_t kReturnNoDiagnostics = 0;

void SkipStringArray(UaReader& reader) {
  const std::int32_t count = reader.ReadArrayLength(kMinStringBytes);
  for (std::int32_t i = 0; i < count && reader.Ok(); ++i) reader.SkipBytes();
}

std::string ReadText(UaReader& reader) { return reader.ReadBytes().value_or(std::string()); }

// The end of a decoding: the whole body used, nothing past it.
ResponseFault Finish(const UaReader& reader) {
  return reader.Ok() && reader.Remaining() == 0 ? ResponseFault::None : ResponseFault::Malformed;
}

void WriteApplicationDescription(UaWriter& writer, const CreateSessionParameters& parameters) {
  writer.WriteString(parameters.ApplicationUri);
  writer.WriteBytes(std::nullopt);  // product uri
  WriteLocalizedText(writer, LocalizedText{std::nullopt, parameters.ApplicationName});
  writer.WriteInt32(kClientApplication);
  writer.WriteBytes(std::nullopt);  // gateway server uri
  writer.WriteBytes(std::nullopt);  // discovery profile uri
  writer.WriteInt32(kNullLength);   // discovery urls
}

// The server's ApplicationUri, which its certificate must name; the rest skipped.
std::string ReadServerApplicationUri(UaReader& reader) {
  std::string uri = ReadText(reader);
  reader.SkipBytes();  // product uri
  ReadLocalizedText(reader);
  reader.ReadInt32();  // application type
  reader.SkipBytes();  // gateway server uri
  reader.SkipBytes();  // discovery profile uri
  SkipStringArray(reader);
  return uri;
}

UserTokenPolicy ReadUserTokenPolicy(UaReader& reader) {
  UserTokenPolicy policy;
  policy.PolicyId = ReadText(reader);
  policy.TokenType = static_cast<UserTokenType>(reader.ReadInt32());
  reader.SkipBytes();  // issued token type
  reader.SkipBytes();  // issuer endpoint url
  policy.SecurityPolicyUri = ReadText(reader);
  return policy;
}

EndpointDescription ReadEndpoint(UaReader& reader) {
  EndpointDescription endpoint;
  endpoint.EndpointUrl = ReadText(reader);
  endpoint.ServerApplicationUri = ReadServerApplicationUri(reader);
  endpoint.ServerCertificate = reader.ReadBytes();
  endpoint.SecurityMode = static_cast<MessageSecurityMode>(reader.ReadInt32());
  endpoint.SecurityPolicyUri = ReadText(reader);
  const std::int32_t tokens = reader.ReadArrayLength(kMinUserTokenBytes);
  for (std::int32_t i = 0; i < tokens && reader.Ok(); ++i) endpoint.UserTokens.push_back(ReadUserTokenPolicy(reader));
  reader.SkipBytes();  // transport profile uri
  endpoint.SecurityLevel = reader.ReadByte();
  return endpoint;
}

std::vector<EndpointDescription> ReadEndpoints(UaReader& reader) {
  std::vector<EndpointDescription> endpoints;
  const std::int32_t count = reader.ReadArrayLength(kMinEndpointBytes);
  for (std::int32_t i = 0; i < count && reader.Ok(); ++i) endpoints.push_back(ReadEndpoint(reader));
  return endpoints;
}

UaBytes AsBytes(const std::vector<std::uint8_t>& bytes) {
  return bytes.empty() ? UaBytes() : UaBytes(std::string(bytes.begin(), bytes.end()));
}

void WriteSignatureData(UaWriter& writer, const SignatureData& signature) {
  if (signature.Algorithm.empty()) {
    writer.WriteBytes(std::nullopt);
    writer.WriteBytes(std::nullopt);
    return;
  }
  writer.WriteString(signature.Algorithm);
  writer.WriteBytes(std::string(signature.Signature.begin(), signature.Signature.end()));
}

SignatureData ReadSignatureData(UaReader& reader) {
  SignatureData signature;
  signature.Algorithm = ReadText(reader);
  const UaBytes bytes = reader.ReadBytes();
  if (bytes) signature.Signature.assign(bytes->begin(), bytes->end());
  return signature;
}

void SkipDiagnosticInfos(UaReader& reader) {
  const std::int32_t count = reader.ReadArrayLength(1);
  for (std::int32_t i = 0; i < count && reader.Ok(); ++i) SkipDiagnosticInfo(reader);
}

}  // namespace

void WriteRequestStart(UaWriter& writer, std::uint32_t typeId, const RequestHeader& header) {
  WriteNodeId(writer, NodeId::Number(0, typeId));
  WriteNodeId(writer, header.AuthenticationToken);
  writer.WriteDateTime(header.Timestamp);
  writer.WriteUInt32(header.RequestHandle);
  writer.WriteUInt32(kReturnNoDiagnostics);
  writer.WriteBytes(std::nullopt);  // audit entry id
  writer.WriteUInt32(header.TimeoutHint);
  WriteExtensionObject(writer, ExtensionObject());  // no additional header
}

// The response's encoding id and header; a ServiceFault or a Bad result
// ends the decoding with the header kept, for the caller's reaction.
ResponseFault ReadResponseStart(UaReader& reader, std::uint32_t typeId, std::uint32_t requestHandle,
                                ResponseHeader& header) {
  const NodeId type = ReadNodeId(reader);
  header.Timestamp = reader.ReadDateTime();
  header.RequestHandle = reader.ReadUInt32();
  header.ServiceResult = reader.ReadUInt32();
  SkipDiagnosticInfo(reader);
  SkipStringArray(reader);
  ReadExtensionObject(reader);
  if (!reader.Ok()) return ResponseFault::Malformed;
  if (type == NodeId::Number(0, kServiceFaultId)) return ResponseFault::ServiceFault;
  if (type != NodeId::Number(0, typeId)) return ResponseFault::WrongType;
  if (header.RequestHandle != requestHandle) return ResponseFault::Handle;
  if (IsBad(header.ServiceResult)) return ResponseFault::BadResult;
  return ResponseFault::None;
}

const char* DescribeResponseFault(ResponseFault fault) noexcept {
  switch (fault) {
    case ResponseFault::None: return "a sound response";
    case ResponseFault::Malformed: return "a response that does not decode";
    case ResponseFault::WrongType: return "the response of another service";
    case ResponseFault::ServiceFault: return "a service fault";
    case ResponseFault::BadResult: return "a Bad service result";
    case ResponseFault::Handle: return "the response of another request";
    case ResponseFault::Count: return "a result count other than the nodes asked for";
  }
  return "a broken response";
}

void WriteResponseStart(UaWriter& writer, std::uint32_t typeId, const ResponseHeader& header) {
  WriteNodeId(writer, NodeId::Number(0, typeId));
  writer.WriteDateTime(header.Timestamp);
  writer.WriteUInt32(header.RequestHandle);
  writer.WriteUInt32(header.ServiceResult);
  writer.WriteByte(0);             // no service diagnostics
  writer.WriteInt32(kNullLength);  // string table
  WriteExtensionObject(writer, ExtensionObject());
}

std::vector<std::uint8_t> EncodeOpenSecureChannelRequest(const RequestHeader& header, SecurityTokenRequest type,
                                                         std::uint32_t requestedLifetimeMs) {
  return EncodeOpenSecureChannelRequest(header, type, MessageSecurityMode::None, {}, requestedLifetimeMs);
}

std::vector<std::uint8_t> EncodeOpenSecureChannelRequest(const RequestHeader& header, SecurityTokenRequest type,
                                                         MessageSecurityMode mode,
                                                         const std::vector<std::uint8_t>& clientNonce,
                                                         std::uint32_t requestedLifetimeMs) {
  std::vector<std::uint8_t> body;
  UaWriter writer(body);
  WriteRequestStart(writer, kOpenSecureChannelRequestId, header);
  writer.WriteUInt32(0);  // the client's protocol version
  writer.WriteInt32(static_cast<std::int32_t>(type));
  writer.WriteInt32(static_cast<std::int32_t>(mode));
  writer.WriteBytes(std::string(clientNonce.begin(), clientNonce.end()));
  writer.WriteUInt32(requestedLifetimeMs);
  return body;
}

ResponseFault DecodeOpenSecureChannelResponse(const std::uint8_t* body, std::size_t size, std::uint32_t requestHandle,
                                              OpenSecureChannelResponse& response) {
  UaReader reader(body, size);
  const ResponseFault start = ReadResponseStart(reader, kOpenSecureChannelResponseId, requestHandle, response.Header);
  if (start != ResponseFault::None) return start;
  reader.ReadUInt32();  // the server's protocol version
  response.ChannelId = reader.ReadUInt32();
  response.TokenId = reader.ReadUInt32();
  response.CreatedAt = reader.ReadDateTime();
  response.RevisedLifetimeMs = reader.ReadUInt32();
  response.ServerNonce = reader.ReadBytes();
  return Finish(reader);
}

std::vector<std::uint8_t> EncodeCloseSecureChannelRequest(const RequestHeader& header) {
  std::vector<std::uint8_t> body;
  UaWriter writer(body);
  WriteRequestStart(writer, kCloseSecureChannelRequestId, header);
  return body;
}

std::vector<std::uint8_t> EncodeCloseSessionRequest(const RequestHeader& header) {
  std::vector<std::uint8_t> body;
  UaWriter writer(body);
  WriteRequestStart(writer, kCloseSessionRequestId, header);
  writer.WriteBoolean(true);  // delete subscriptions
  return body;
}

std::vector<std::uint8_t> EncodeGetEndpointsRequest(const RequestHeader& header, const std::string& endpointUrl) {
  std::vector<std::uint8_t> body;
  UaWriter writer(body);
  WriteRequestStart(writer, kGetEndpointsRequestId, header);
  writer.WriteString(endpointUrl);
  writer.WriteInt32(kNullLength);  // locale ids
  writer.WriteInt32(kNullLength);  // profile uris
  return body;
}

ResponseFault DecodeGetEndpointsResponse(const std::uint8_t* body, std::size_t size, std::uint32_t requestHandle,
                                         GetEndpointsResponse& response) {
  UaReader reader(body, size);
  const ResponseFault start = ReadResponseStart(reader, kGetEndpointsResponseId, requestHandle, response.Header);
  if (start != ResponseFault::None) return start;
  response.Endpoints = ReadEndpoints(reader);
  return Finish(reader);
}

std::vector<std::uint8_t> EncodeCreateSessionRequest(const RequestHeader& header,
                                                     const CreateSessionParameters& parameters) {
  std::vector<std::uint8_t> body;
  UaWriter writer(body);
  WriteRequestStart(writer, kCreateSessionRequestId, header);
  WriteApplicationDescription(writer, parameters);
  writer.WriteBytes(std::nullopt);  // server uri
  writer.WriteString(parameters.EndpointUrl);
  writer.WriteString(parameters.SessionName);
  writer.WriteBytes(AsBytes(parameters.ClientNonce));
  writer.WriteBytes(AsBytes(parameters.ClientCertificate));
  writer.WriteDouble(parameters.RequestedTimeoutMs);
  writer.WriteUInt32(parameters.MaxResponseMessageSize);
  return body;
}

ResponseFault DecodeCreateSessionResponse(const std::uint8_t* body, std::size_t size, std::uint32_t requestHandle,
                                          CreateSessionResponse& response) {
  UaReader reader(body, size);
  const ResponseFault start = ReadResponseStart(reader, kCreateSessionResponseId, requestHandle, response.Header);
  if (start != ResponseFault::None) return start;
  response.SessionId = ReadNodeId(reader);
  response.AuthenticationToken = ReadNodeId(reader);
  response.RevisedTimeoutMs = reader.ReadDouble();
  response.ServerNonce = reader.ReadBytes();
  response.ServerCertificate = reader.ReadBytes();
  response.Endpoints = ReadEndpoints(reader);
  // Software certificates: each a certificate and a signature.
  const std::int32_t certificates = reader.ReadArrayLength(2 * kInt32Bytes);
  for (std::int32_t i = 0; i < certificates && reader.Ok(); ++i) {
    reader.SkipBytes();
    reader.SkipBytes();
  }
  response.ServerSignature = ReadSignatureData(reader);
  response.MaxRequestMessageSize = reader.ReadUInt32();
  return Finish(reader);
}

namespace {

// An ActivateSession request with the identity token given as its encoding's
// id and its encoded fields.
std::vector<std::uint8_t> EncodeActivateSession(const RequestHeader& header, std::uint32_t tokenTypeId,
                                                const std::vector<std::uint8_t>& token,
                                                const SignatureData& clientSignature) {
  std::vector<std::uint8_t> body;
  UaWriter writer(body);
  WriteRequestStart(writer, kActivateSessionRequestId, header);
  WriteSignatureData(writer, clientSignature);
  writer.WriteInt32(kNullLength);   // client software certificates
  writer.WriteInt32(kNullLength);   // locale ids
  WriteExtensionObject(writer,
                       ExtensionObject{NodeId::Number(0, tokenTypeId), kBinaryBody, std::string(token.begin(), token.end())});
  writer.WriteBytes(std::nullopt);  // user token signature: algorithm
  writer.WriteBytes(std::nullopt);  // and signature
  return body;
}

}  // namespace

std::vector<std::uint8_t> EncodeActivateSessionAnonymous(const RequestHeader& header, const std::string& policyId,
                                                         const SignatureData& clientSignature) {
  std::vector<std::uint8_t> token;
  UaWriter writer(token);
  writer.WriteString(policyId);
  return EncodeActivateSession(header, kAnonymousIdentityTokenId, token, clientSignature);
}

std::vector<std::uint8_t> EncodeActivateSessionUserName(const RequestHeader& header, const UserNameToken& user,
                                                        const SignatureData& clientSignature) {
  std::vector<std::uint8_t> token;
  UaWriter writer(token);
  writer.WriteString(user.PolicyId);
  writer.WriteString(user.UserName);
  writer.WriteString(user.Password);  // a ByteString, encoded as a String is
  writer.WriteBytes(user.EncryptionAlgorithm.empty() ? UaBytes() : UaBytes(user.EncryptionAlgorithm));
  return EncodeActivateSession(header, kUserNameIdentityTokenId, token, clientSignature);
}

ResponseFault DecodeActivateSessionResponse(const std::uint8_t* body, std::size_t size, std::uint32_t requestHandle,
                                            ActivateSessionResponse& response) {
  UaReader reader(body, size);
  const ResponseFault start = ReadResponseStart(reader, kActivateSessionResponseId, requestHandle, response.Header);
  if (start != ResponseFault::None) return start;
  response.ServerNonce = reader.ReadBytes();
  const std::int32_t results = reader.ReadArrayLength(kInt32Bytes);
  for (std::int32_t i = 0; i < results && reader.Ok(); ++i) response.Results.push_back(reader.ReadUInt32());
  SkipDiagnosticInfos(reader);
  return Finish(reader);
}

std::vector<std::uint8_t> EncodeReadRequest(const RequestHeader& header, const NodeId* nodes, std::size_t count) {
  std::vector<std::uint8_t> body;
  UaWriter writer(body);
  WriteRequestStart(writer, kReadRequestId, header);
  writer.WriteDouble(0);  // max age: a fresh value
  writer.WriteInt32(kTimestampsNeither);
  writer.WriteInt32(static_cast<std::int32_t>(count));
  for (std::size_t i = 0; i < count; ++i) {
    WriteNodeId(writer, nodes[i]);
    writer.WriteUInt32(kValueAttribute);
    writer.WriteBytes(std::nullopt);              // index range: the whole value
    WriteQualifiedName(writer, QualifiedName());  // the default data encoding
  }
  return body;
}

ResponseFault DecodeReadResponse(const std::uint8_t* body, std::size_t size, std::uint32_t requestHandle,
                                 std::size_t count, ReadResponse& response) {
  UaReader reader(body, size);
  const ResponseFault start = ReadResponseStart(reader, kReadResponseId, requestHandle, response.Header);
  if (start != ResponseFault::None) return start;
  const std::int32_t results = reader.ReadArrayLength(kMinReadValueBytes);
  if (!reader.Ok()) return ResponseFault::Malformed;
  if (static_cast<std::size_t>(results < 0 ? 0 : results) != count) return ResponseFault::Count;
  // Decoded into the results a caller keeps from reply to reply, so their room is reused.
  response.Results.resize(count);
  for (std::size_t i = 0; i < count && reader.Ok(); ++i) ReadDataValueInto(reader, response.Results[i]);
  SkipDiagnosticInfos(reader);
  return Finish(reader);
}

}  // namespace ostrel::bridge::opcua
