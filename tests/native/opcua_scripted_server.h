#pragma once
// An OPC UA server for the client's native tests, made of the codec's own
// encoders: it takes the bytes a client sends, reads each message as it is
// on the wire (Hello, the chunks' headers, each service's request header
// and the fields it acts on), and answers as a test sets it: the buffers it
// acknowledges, the chunk size of its answers, its endpoints and token
// policies, the users it takes, its NamespaceArray and MaxNodesPerRead, a
// Bad service result for a service, and each node's value.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "opcua_server_security.h"
#include "status_codes.h"
#include "ua_binary.h"
#include "ua_services.h"
#include "ua_tcp.h"

namespace uaserver {

namespace ua = ostrel::bridge::opcua;
using Bytes = std::vector<std::uint8_t>;

struct Request {
  std::uint32_t TypeId = 0;
  ua::NodeId AuthenticationToken;
  std::uint32_t Handle = 0;
  std::uint32_t TimeoutHint = 0;
  std::uint32_t RequestId = 0;
  std::uint32_t TokenId = 0;
  std::uint32_t SequenceNumber = 0;
  ua::MessageType Type = ua::MessageType::Message;
};

struct Token {
  std::uint32_t TypeId = 0;
  std::string PolicyId, User, Password, Algorithm;
};

constexpr std::uint32_t kCloseSessionResponseId = 476;

class Server {
 public:
  // What it answers.
  ua::TransportLimits Grant{0, 65536, 65536, 0, 0};
  std::uint32_t ChunkBytes = 65536;  // its chunks' size, headers included
  std::uint32_t ChannelId = 77;
  std::uint32_t RevisedLifetimeMs = 10000;
  std::string EndpointUrl = "opc.tcp://127.0.0.1:4840";
  Bytes Certificate = {0x30, 0x03, 0x02, 0x01, 0x01};
  // Token policies of the None endpoint: type and the policy's security URI.
  std::vector<std::pair<ua::UserTokenType, std::string>> Policies = {
      {ua::UserTokenType::Anonymous, ""}, {ua::UserTokenType::UserName, ua::kSecurityPolicyNoneUri}};
  bool OffersNone = true;
  // The mode of its other endpoint, Basic256Sha256's.
  ua::MessageSecurityMode EndpointMode = ua::MessageSecurityMode::SignAndEncrypt;
  std::map<std::string, std::string> Users = {{"op", "secret"}};
  std::vector<std::string> Namespaces = {"http://opcfoundation.org/UA/", "urn:test:server", "urn:test:plc"};
  std::uint32_t MaxNodesPerRead = 0;  // 0: the node reads as Bad (absent)
  // A service's encoding id -> the ServiceFault it gets instead (once each when OnceOnly).
  std::map<std::uint32_t, std::uint32_t> Faults;
  std::function<ua::DataValue(const ua::NodeId&)> Value = [](const ua::NodeId& node) {
    ua::DataValue value;
    value.Value = ua::Variant{ua::BuiltinType::Int32, false, {}, {ua::VariantElement{node.Numeric, 0, {}}}};
    return value;
  };
  // The password of a token that names an encryption algorithm, as the
  // server decrypts it (empty: not decrypted).
  std::function<std::string(const std::string& cipher, const std::string& algorithm)> Decrypt;
  // The nonce CreateSession gives, which an encrypted password carries.
  std::string Nonce = std::string(32, 'n');
  // The Read after which it gives up a reply (an abort chunk) or ends the
  // connection (an Error message); 0: never.
  std::size_t AbortsRead = 0;
  std::size_t EndsAtRead = 0;
  // Read responses after the first held back until Flush(), which sends
  // them newest first, each numbered as it goes out, as a server that
  // answers out of order does.
  bool ReversesReads = false;
  // Whether it answers the Hello with an Error instead.
  bool RefusesHello = false;
  // The signed channel it speaks on a connection whose OPN names its
  // policy (null: security None only), and the Error it answers such an
  // OPN with instead, as a server does that has not trusted the client's
  // certificate (0: none).
  ServerSecurity* Secure = nullptr;
  std::uint32_t RefusesClientWith = 0;
  // The certificate its endpoints give over the signed channel, when not
  // Certificate (a server changed between two connections).
  Bytes SecureEndpointCertificate;

  // What it saw.
  std::vector<Request> Requests;
  std::vector<Token> Tokens;
  std::vector<ua::SecurityTokenRequest> Opens;
  // Of each ActivateSession on a signed channel: whether the client's
  // signature over the server's certificate and nonce verified.
  std::vector<bool> ClientSignatures;
  std::vector<std::vector<ua::NodeId>> Reads;
  std::string HelloUrl;
  std::uint32_t IssuedTokens = 0;
  // Each CloseSession's DeleteSubscriptions.
  std::vector<bool> SessionCloses;

  // A new connection: no channel yet.
  void Connect() {
    tokenId_ = 0;
    secured_ = false;
  }

  // The client's bytes (whole messages, perhaps several) in, the server's answers out.
  Bytes Answer(const Bytes& sent) {
    Bytes out;
    std::size_t at = 0;
    while (at + ua::kMessageHeaderBytes <= sent.size()) {
      ua::MessageHeader header;
      EXPECT_EQ(ua::ReadMessageHeader(sent.data() + at, sent.size() - at, 1u << 24, header), ua::HeaderFault::None);
      if (header.Size == 0 || at + header.Size > sent.size()) break;
      Take(sent.data() + at, header.Size, out);
      at += header.Size;
    }
    EXPECT_EQ(at, sent.size());
    return out;
  }

  Bytes Flush() {
    Bytes out;
    for (auto held = held_.rbegin(); held != held_.rend(); ++held) Append(out, Chunks(held->first, held->second));
    held_.clear();
    return out;
  }

  // A response body put into chunks of ChunkBytes for request.
  Bytes Chunks(const Request& request, const Bytes& body) {
    Bytes out;
    const ua::ChunkFields fields{request.Type, ChannelId, tokenId_, request.RequestId};
    const std::uint32_t size = request.Type == ua::MessageType::Open ? 1u << 20 : ChunkBytes;
    const auto chunks = secured_ ? ua::EncodeChunks(fields, body, size, sequence_, *Secure)
                                 : ua::EncodeChunks(fields, body, size, sequence_);
    for (const Bytes& chunk : chunks) out.insert(out.end(), chunk.begin(), chunk.end());
    return out;
  }

  static void WriteEndpoint(ua::UaWriter& w, const std::string& url, const Bytes& certificate, ua::MessageSecurityMode mode,
                            const std::string& policy,
                            const std::vector<std::pair<ua::UserTokenType, std::string>>& tokens) {
    w.WriteString(url);
    w.WriteString("urn:test:server");  // application description
    w.WriteBytes(std::nullopt);
    ua::WriteLocalizedText(w, ua::LocalizedText{std::nullopt, std::string("Test")});
    w.WriteInt32(0);
    w.WriteBytes(std::nullopt);
    w.WriteBytes(std::nullopt);
    w.WriteInt32(-1);
    w.WriteBytes(std::string(certificate.begin(), certificate.end()));
    w.WriteInt32(static_cast<std::int32_t>(mode));
    w.WriteString(policy);
    w.WriteInt32(static_cast<std::int32_t>(tokens.size()));
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      w.WriteString("policy-" + std::to_string(static_cast<int>(tokens[i].first)) + "-" + policy.substr(policy.size() - 4));
      w.WriteInt32(static_cast<std::int32_t>(tokens[i].first));
      w.WriteBytes(std::nullopt);
      w.WriteBytes(std::nullopt);
      w.WriteString(tokens[i].second);
    }
    w.WriteString("http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary");
    w.WriteByte(mode == ua::MessageSecurityMode::None ? 0 : 3);
  }

 private:
  void Take(const std::uint8_t* frame, std::size_t size, Bytes& out) {
    if (std::string(frame, frame + 3) == "HEL") {
      ua::UaReader r(frame + 8, size - 8);
      for (int i = 0; i < 5; ++i) r.ReadUInt32();
      HelloUrl = r.ReadBytes().value_or("");
      const Bytes reply = RefusesHello ? ua::EncodeError({ua::kBadTcpEndpointUrlInvalid, "no such endpoint"})
                                       : ua::EncodeAcknowledge(Grant);
      out.insert(out.end(), reply.begin(), reply.end());
      return;
    }
    if (OpensSecurely(frame, size)) {
      secured_ = true;
      if (RefusesClientWith != 0) {
        Append(out, ua::EncodeError({RefusesClientWith, "the client's certificate is not trusted"}));
        return;
      }
    }
    ua::SecureChunk chunk;
    ASSERT_EQ(secured_ ? ua::ReadSecureChunk(frame, size, chunk, *Secure) : ua::ReadSecureChunk(frame, size, chunk),
              ua::ChunkFault::None);
    ASSERT_EQ(chunk.Chunk, ua::ChunkType::Final) << "the client's requests fit one chunk";
    ua::UaReader r(chunk.Body, chunk.BodySize);
    Request request;
    request.Type = chunk.Type;
    request.RequestId = chunk.RequestId;
    request.TokenId = chunk.TokenId;
    request.SequenceNumber = chunk.SequenceNumber;
    request.TypeId = ua::ReadNodeId(r).Numeric;
    request.AuthenticationToken = ua::ReadNodeId(r);
    r.ReadDateTime();
    request.Handle = r.ReadUInt32();
    r.ReadUInt32();
    r.SkipBytes();
    request.TimeoutHint = r.ReadUInt32();
    ua::ReadExtensionObject(r);
    ASSERT_TRUE(r.Ok());
    Requests.push_back(request);
    // The server moves on to the token the client uses (a renewal's new one).
    if (chunk.Type == ua::MessageType::Message) tokenId_ = chunk.TokenId;
    auto fault = Faults.find(request.TypeId);
    if (fault != Faults.end()) {
      Bytes body;
      ua::UaWriter w(body);
      ua::WriteResponseStart(w, ua::kServiceFaultId, {0, request.Handle, fault->second});
      Faults.erase(fault);
      Append(out, Chunks(request, body));
      return;
    }
    if (request.TypeId == ua::kReadRequestId && (Reads.size() + 1 == AbortsRead || Reads.size() + 1 == EndsAtRead)) {
      const bool ends = Reads.size() + 1 == EndsAtRead;
      Reads.emplace_back();
      if (ends) return Append(out, ua::EncodeError({ua::kBadServerHalted, "shutting down"}));
      Bytes reason;
      ua::UaWriter w(reason);
      w.WriteUInt32(ua::kBadResponseTooLarge);
      w.WriteString("too large");
      Bytes abort = Chunks(request, reason);
      abort[3] = 'A';
      return Append(out, abort);
    }
    Bytes body;
    ua::UaWriter w(body);
    switch (request.TypeId) {
      case ua::kOpenSecureChannelRequestId: OpenChannel(r, request, w); break;
      case ua::kGetEndpointsRequestId: GetEndpoints(request, w); break;
      case ua::kCreateSessionRequestId: CreateSession(r, request, w); break;
      case ua::kActivateSessionRequestId: ActivateSession(r, request, w); break;
      case ua::kReadRequestId: Read(r, request, w); break;
      case ua::kCloseSessionRequestId:
        SessionCloses.push_back(r.ReadBoolean());
        ua::WriteResponseStart(w, kCloseSessionResponseId, {0, request.Handle, 0});
        break;
      // A CLO is answered by closing the socket.
      case ua::kCloseSecureChannelRequestId: return;
      default: ADD_FAILURE() << "a request of type " << request.TypeId; return;
    }
    if (ReversesReads && request.TypeId == ua::kReadRequestId && Reads.size() > 1) {
      held_.emplace_back(request, body);
      return;
    }
    Append(out, Chunks(request, body));
  }

  static void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

  // An OPN whose policy is the signed channel's.
  bool OpensSecurely(const std::uint8_t* frame, std::size_t size) const {
    if (Secure == nullptr || std::string(frame, frame + 3) != "OPN") return false;
    ua::UaReader r(frame + ua::kMessageHeaderBytes + ua::kChannelIdBytes,
                   size - ua::kMessageHeaderBytes - ua::kChannelIdBytes);
    return r.ReadBytes().value_or("") == Secure->PolicyUri();
  }

  void OpenChannel(ua::UaReader& r, const Request& request, ua::UaWriter& w) {
    r.ReadUInt32();
    Opens.push_back(static_cast<ua::SecurityTokenRequest>(r.ReadInt32()));
    const auto mode = static_cast<ua::MessageSecurityMode>(r.ReadInt32());
    const std::string clientNonce = r.ReadBytes().value_or("");
    r.ReadUInt32();
    std::string serverNonce;
    if (secured_) {
      EXPECT_NE(mode, ua::MessageSecurityMode::None);
      serverNonce.assign(Secure->Policy().SecureChannelNonceBytes, static_cast<char>('s' + IssuedTokens));
      Secure->TakeToken(IssuedTokens + 1, mode, Bytes(clientNonce.begin(), clientNonce.end()),
                        Bytes(serverNonce.begin(), serverNonce.end()));
    } else {
      EXPECT_EQ(mode, ua::MessageSecurityMode::None);
    }
    // A renewal's answer still goes with the token the request came with.
    ua::WriteResponseStart(w, ua::kOpenSecureChannelResponseId, {0, request.Handle, 0});
    w.WriteUInt32(0);
    w.WriteUInt32(ChannelId);
    w.WriteUInt32(++IssuedTokens);
    w.WriteDateTime(0);
    w.WriteUInt32(RevisedLifetimeMs);
    w.WriteBytes(serverNonce);
    if (tokenId_ == 0) tokenId_ = IssuedTokens;
  }

  void WriteEndpoints(ua::UaWriter& w) {
    w.WriteInt32(OffersNone ? 2 : 1);
    const Bytes& certificate = secured_ && !SecureEndpointCertificate.empty() ? SecureEndpointCertificate : Certificate;
    WriteEndpoint(w, EndpointUrl, certificate, EndpointMode, "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256",
                  Policies);
    if (OffersNone) WriteEndpoint(w, EndpointUrl, Certificate, ua::MessageSecurityMode::None, ua::kSecurityPolicyNoneUri, Policies);
  }

  void GetEndpoints(const Request& request, ua::UaWriter& w) {
    ua::WriteResponseStart(w, ua::kGetEndpointsResponseId, {0, request.Handle, 0});
    WriteEndpoints(w);
  }

  // On a signed channel, the server's signature over the client's
  // certificate and nonce, as the client checks it.
  void SignForClient(ua::UaReader& r, ua::UaWriter& w) {
    r.SkipBytes();  // the client's ApplicationDescription
    r.SkipBytes();
    ua::ReadLocalizedText(r);
    r.ReadInt32();
    r.SkipBytes();
    r.SkipBytes();
    r.ReadArrayLength(4);
    r.SkipBytes();  // server uri, endpoint url, session name
    r.SkipBytes();
    r.SkipBytes();
    const std::string nonce = r.ReadBytes().value_or("");
    const std::string certificate = r.ReadBytes().value_or("");
    EXPECT_EQ(Bytes(certificate.begin(), certificate.end()), Secure->ClientCertificate());
    Bytes signed_(certificate.begin(), certificate.end());
    signed_.insert(signed_.end(), nonce.begin(), nonce.end());
    uacrypto::testing::FixedRandom random;
    uacrypto::SeededGenerator generator;
    generator.Seed(random);
    Bytes signature;
    EXPECT_EQ(uacrypto::SignRsa(Secure->Own().Key, Secure->Policy().AsymmetricSignature, generator, signed_.data(),
                                signed_.size(), signature),
              uacrypto::AsymmetricFault::None);
    w.WriteString(Secure->Policy().AsymmetricSignatureUri);
    w.WriteBytes(std::string(signature.begin(), signature.end()));
  }

  void CreateSession(ua::UaReader& r, const Request& request, ua::UaWriter& w) {
    ua::WriteResponseStart(w, ua::kCreateSessionResponseId, {0, request.Handle, 0});
    ua::WriteNodeId(w, ua::NodeId::Number(1, 1000 + ++sessions_));
    ua::WriteNodeId(w, SessionToken());
    w.WriteDouble(60000);
    w.WriteBytes(Nonce);
    w.WriteBytes(std::string(Certificate.begin(), Certificate.end()));
    WriteEndpoints(w);
    w.WriteInt32(-1);
    if (secured_) {
      SignForClient(r, w);
    } else {
      w.WriteBytes(std::nullopt);
      w.WriteBytes(std::nullopt);
    }
    w.WriteUInt32(0);
  }

  void ActivateSession(ua::UaReader& r, const Request& request, ua::UaWriter& w) {
    EXPECT_EQ(request.AuthenticationToken, SessionToken());
    const std::string algorithm = r.ReadBytes().value_or("");
    const std::string signature = r.ReadBytes().value_or("");
    if (secured_) {
      EXPECT_EQ(algorithm, Secure->Policy().AsymmetricSignatureUri);
      Bytes signed_ = Certificate;
      signed_.insert(signed_.end(), Nonce.begin(), Nonce.end());
      ClientSignatures.push_back(
          uacrypto::VerifyRsa(Secure->ClientKey(), Secure->Policy().AsymmetricSignature, signed_.data(), signed_.size(),
                              reinterpret_cast<const std::uint8_t*>(signature.data()),
                              signature.size()) == uacrypto::AsymmetricFault::None);
    }
    r.ReadInt32();
    r.ReadInt32();
    const ua::ExtensionObject object = ua::ReadExtensionObject(r);
    EXPECT_TRUE(r.Ok());
    Token token;
    token.TypeId = object.TypeId.Numeric;
    const std::string body = object.Body.value_or("");
    ua::UaReader t(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
    token.PolicyId = t.ReadBytes().value_or("");
    if (token.TypeId == ua::kUserNameIdentityTokenId) {
      token.User = t.ReadBytes().value_or("");
      token.Password = t.ReadBytes().value_or("");
      token.Algorithm = t.ReadBytes().value_or("");
    }
    EXPECT_TRUE(t.Ok() && t.Remaining() == 0);
    Tokens.push_back(token);
    std::uint32_t result = 0;
    if (token.TypeId == ua::kUserNameIdentityTokenId) {
      const std::string password =
          token.Algorithm.empty() ? token.Password : Decrypt ? Decrypt(token.Password, token.Algorithm) : std::string();
      auto user = Users.find(token.User);
      if (user == Users.end() || user->second != password) result = ua::kBadUserAccessDenied;
    }
    ua::WriteResponseStart(w, ua::kActivateSessionResponseId, {0, request.Handle, result});
    if (result != 0) return;
    w.WriteBytes(std::string(32, 'm'));
    w.WriteInt32(-1);
    w.WriteInt32(-1);
  }

  void Read(ua::UaReader& r, const Request& request, ua::UaWriter& w) {
    EXPECT_EQ(request.AuthenticationToken, SessionToken());
    r.ReadDouble();
    EXPECT_EQ(r.ReadInt32(), ua::kTimestampsNeither);
    const std::int32_t count = r.ReadInt32();
    std::vector<ua::NodeId> nodes;
    for (std::int32_t i = 0; i < count && r.Ok(); ++i) {
      nodes.push_back(ua::ReadNodeId(r));
      EXPECT_EQ(r.ReadUInt32(), ua::kValueAttribute);
      r.SkipBytes();
      ua::ReadQualifiedName(r);
    }
    EXPECT_TRUE(r.Ok() && r.Remaining() == 0);
    Reads.push_back(nodes);
    ua::WriteResponseStart(w, ua::kReadResponseId, {0, request.Handle, 0});
    w.WriteInt32(count);
    for (const ua::NodeId& node : nodes) ua::WriteDataValue(w, ServerValue(node));
    w.WriteInt32(-1);
  }

  ua::DataValue ServerValue(const ua::NodeId& node) {
    ua::DataValue value;
    if (node == ua::NodeId::Number(0, 2255)) {
      ua::Variant names{ua::BuiltinType::String, true, {}, {}};
      for (const std::string& name : Namespaces) names.Elements.push_back(ua::VariantElement{0, 0, name});
      value.Value = names;
    } else if (node == ua::NodeId::Number(0, 11705)) {
      if (MaxNodesPerRead == 0) value.Status = ua::kBadNodeIdUnknown;
      else value.Value = ua::Variant{ua::BuiltinType::UInt32, false, {}, {ua::VariantElement{MaxNodesPerRead, 0, {}}}};
    } else {
      value = Value(node);
    }
    return value;
  }

  ua::NodeId SessionToken() const { return ua::NodeId::Number(1, 5000 + sessions_); }

  std::vector<std::pair<Request, Bytes>> held_;
  std::uint32_t sequence_ = 51;
  std::uint32_t tokenId_ = 0;
  std::uint32_t sessions_ = 0;
  bool secured_ = false;
};

}  // namespace uaserver
