// The signed secure channel and the session's signatures against a server
// side made of the same crypto functions with the roles swapped: the
// server's certificate and key made like ours (a fixed seed), its OPN
// answers sealed with its key for our certificate, its MSG chunks with the
// server's half of the token's keys. For every policy whose RSA signatures
// are available and both modes: the OPN both ways, chunks both ways (cut to
// the server's buffer, with room for padding and signature), a renewal
// whose old token's chunk still arrives; and what must be refused in words:
// an altered byte, a wrong signature or padding, an OPN for another
// certificate or from another one, a token the channel has no keys for;
// CreateSession's server signature good and bad, ActivateSession's ours.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "certificate_trust.h"
#include "certificate_writer.h"
#include "crypto_test_random.h"
#include "opcua_scripted_server.h"
#include "security_asymmetric.h"
#include "security_asymmetric_chunk.h"
#include "signed_security.h"
#include "ua_channel.h"
#include "ua_session.h"

namespace ostrel::bridge::opcua {
namespace {

namespace crypto = ostrel::bridge::crypto;
using Bytes = std::vector<std::uint8_t>;
using crypto::testing::FixedRandom;

constexpr std::uint32_t kServerBuffer = 8192;
constexpr std::uint32_t kChannelId = 41;
constexpr std::size_t kSymmetricEncryptedFrom = 16;  // header, channel id, token id

crypto::ApplicationCertificate MakeCertificate(unsigned seed, const std::string& uri) {
  crypto::CertificateRequest request;
  request.CommonName = "test " + std::to_string(seed);
  request.Organization = "tests";
  request.ApplicationUri = uri;
  request.NotBeforeUnix = 1700000000;
  request.ValidDays = 365;
  FixedRandom random(seed);
  crypto::ApplicationCertificate certificate;
  EXPECT_EQ(crypto::MakeApplicationCertificate(request, random, certificate), crypto::CertificateFault::None);
  return certificate;
}

Bytes AsVector(const UaBytes& bytes) { return bytes ? Bytes(bytes->begin(), bytes->end()) : Bytes(); }
UaBytes AsUaBytes(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

bool Contains(const Bytes& haystack, const Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// The frames of a byte stream, each by its header's size.
std::vector<Bytes> SplitFrames(const Bytes& stream) {
  std::vector<Bytes> frames;
  for (std::size_t at = 0; at + kMessageHeaderBytes <= stream.size();) {
    UaReader reader(stream.data() + at + kMessageSizeAt, 4);
    const std::size_t size = reader.ReadUInt32();
    frames.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                        stream.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
  }
  return frames;
}

// A request body's service id and request handle, the reader left after
// the request header.
std::uint32_t ReadRequestStart(UaReader& reader, std::uint32_t& handle) {
  const std::uint32_t type = ReadNodeId(reader).Numeric;
  ReadNodeId(reader);
  reader.ReadDateTime();
  handle = reader.ReadUInt32();
  reader.ReadUInt32();
  reader.SkipBytes();
  reader.ReadUInt32();
  ReadExtensionObject(reader);
  return type;
}

struct OpenRequest {
  std::uint32_t Handle = 0;
  std::uint32_t RequestId = 0;
  MessageSecurityMode Mode = MessageSecurityMode::Invalid;
  Bytes ClientNonce;
};

// How a test spoils an OPN answer.
struct OpenAnswer {
  const crypto::ApplicationCertificate* Sender = nullptr;   // whose certificate the header names
  Bytes SenderChain;                                        // or the chain it names
  const crypto::RsaPrivateKey* SigningKey = nullptr;        // whose key signs it
  Bytes ReceiverThumbprintOf;                               // whose certificate it is meant for
  std::vector<std::size_t> FlippedFromEnd;                  // bytes altered after sealing
};

// The server's side of the channel: what it checks of the client's chunks,
// and its answers as a test alters them.
class FakeServer {
 public:
  FakeServer(const crypto::SecurityPolicy& policy, crypto::ChunkProtection protection,
             const crypto::ApplicationCertificate& own, const crypto::ApplicationCertificate& client)
      : policy_(policy), protection_(protection), own_(own), clientDer_(client.Der) {
    EXPECT_TRUE(crypto::ReadCertificateKey(client.Der, clientKey_));
  }

  // What an OPN's asymmetric header says and its body, opened with the server's key.
  bool TakeOpen(const Bytes& frame, OpenRequest& request) {
    UaReader reader(frame.data() + kMessageHeaderBytes, frame.size() - kMessageHeaderBytes);
    reader.ReadUInt32();
    EXPECT_EQ(reader.ReadBytes().value_or(""), policy_.Uri);
    EXPECT_EQ(AsVector(reader.ReadBytes()), clientDer_) << "the sender certificate is ours";
    const auto thumbprint = crypto::CertificateThumbprint(own_.Der);
    EXPECT_EQ(AsVector(reader.ReadBytes()), Bytes(thumbprint.begin(), thumbprint.end()));
    const std::size_t encryptedFrom = frame.size() - reader.Remaining();
    Bytes chunk = frame;
    std::size_t bodyEnd = 0;
    const crypto::ChunkFault fault =
        crypto::OpenAsymmetricChunk(policy_, own_.Key, clientKey_, encryptedFrom, chunk, bodyEnd);
    EXPECT_EQ(fault, crypto::ChunkFault::None) << crypto::DescribeChunkFault(fault);
    if (fault != crypto::ChunkFault::None) return false;
    UaReader sequence(chunk.data() + encryptedFrom, kSequenceHeaderBytes);
    sequence.ReadUInt32();
    request.RequestId = sequence.ReadUInt32();
    const std::size_t bodyFrom = encryptedFrom + kSequenceHeaderBytes;
    UaReader body(chunk.data() + bodyFrom, bodyEnd - bodyFrom);
    EXPECT_EQ(ReadRequestStart(body, request.Handle), kOpenSecureChannelRequestId);
    body.ReadUInt32();  // protocol version
    body.ReadInt32();   // issue or renew
    request.Mode = static_cast<MessageSecurityMode>(body.ReadInt32());
    request.ClientNonce = AsVector(body.ReadBytes());
    body.ReadUInt32();
    EXPECT_TRUE(body.Ok() && body.Remaining() == 0);
    return body.Ok();
  }

  Bytes AnswerOpen(const OpenRequest& request, std::uint32_t tokenId, const OpenAnswer& answer = OpenAnswer()) {
    Bytes serverNonce(policy_.SecureChannelNonceBytes);
    FixedRandom(tokenId * 31).Fill(serverNonce.data(), serverNonce.size());
    crypto::ChannelKeys keys;
    EXPECT_EQ(crypto::DeriveChannelKeys(policy_, request.ClientNonce, serverNonce, keys), crypto::KeyFault::None);
    keys_[tokenId] = keys;
    Bytes body;
    UaWriter w(body);
    WriteResponseStart(w, kOpenSecureChannelResponseId, {0, request.Handle, 0});
    w.WriteUInt32(0);
    w.WriteUInt32(kChannelId);
    w.WriteUInt32(tokenId);
    w.WriteDateTime(0);
    w.WriteUInt32(600000);
    w.WriteBytes(AsUaBytes(serverNonce));
    const crypto::ApplicationCertificate& sender = answer.Sender ? *answer.Sender : own_;
    const auto thumbprint =
        crypto::CertificateThumbprint(answer.ReceiverThumbprintOf.empty() ? clientDer_ : answer.ReceiverThumbprintOf);
    Bytes chunk;
    UaWriter c(chunk);
    for (char letter : std::string("OPNF")) c.WriteByte(static_cast<std::uint8_t>(letter));
    c.WriteUInt32(0);
    c.WriteUInt32(kChannelId);
    c.WriteString(policy_.Uri);
    c.WriteBytes(AsUaBytes(answer.SenderChain.empty() ? sender.Der : answer.SenderChain));
    c.WriteBytes(std::string(thumbprint.begin(), thumbprint.end()));
    const std::size_t encryptedFrom = chunk.size();
    c.WriteUInt32(sequence_++);
    c.WriteUInt32(request.RequestId);
    c.WriteRaw(body.data(), body.size());
    FixedRandom random(tokenId);
    crypto::SeededGenerator generator;
    generator.Seed(random);
    EXPECT_EQ(crypto::SealAsymmetricChunk(policy_, answer.SigningKey ? *answer.SigningKey : own_.Key, clientKey_,
                                          generator, encryptedFrom, chunk),
              crypto::ChunkFault::None);
    for (std::size_t back : answer.FlippedFromEnd) chunk[chunk.size() - back] ^= 0x5A;
    return chunk;
  }

  // A MSG chunk under a token's server keys (or the ones given, to forge).
  Bytes Message(std::uint32_t tokenId, std::uint32_t requestId, const Bytes& body,
                const crypto::SymmetricKeys* forged = nullptr) {
    Bytes chunk = MessageHead(tokenId, requestId, body);
    EXPECT_EQ(crypto::SealSymmetricChunk(policy_, forged ? *forged : keys_[tokenId].Server, protection_,
                                         kSymmetricEncryptedFrom, chunk),
              crypto::ChunkFault::None);
    return chunk;
  }

  // Signed and encrypted as a sender would, but a padding byte off by one.
  Bytes MessageWithWrongPadding(std::uint32_t tokenId, std::uint32_t requestId, const Bytes& body) {
    const crypto::SymmetricKeys& keys = keys_[tokenId].Server;
    Bytes chunk = MessageHead(tokenId, requestId, body);
    const std::size_t plain = chunk.size() - kSymmetricEncryptedFrom;
    // At least two padding bytes so that one besides the size byte is wrong.
    std::size_t padding = 16 - (plain + policy_.SymmetricSignatureBytes) % 16;
    if (padding < 2) padding += 16;
    chunk.insert(chunk.end(), padding, static_cast<std::uint8_t>(padding - 1));
    chunk[chunk.size() - 2] ^= 1;
    const std::size_t sealedBytes = chunk.size() + policy_.SymmetricSignatureBytes;
    UaWriter(chunk).PatchUInt32(kMessageSizeAt, static_cast<std::uint32_t>(sealedBytes));
    const crypto::HmacSha256 signature = crypto::SignHmacSha256(keys.SigningKey, chunk.data(), chunk.size());
    chunk.insert(chunk.end(), signature.begin(), signature.end());
    crypto::EncryptAesCbc(keys.EncryptingKey, keys.InitializationVector, chunk.data() + kSymmetricEncryptedFrom,
                          chunk.size() - kSymmetricEncryptedFrom);
    return chunk;
  }

  // The client's MSG chunks opened with the client's half of the keys of
  // the token each names; their bodies joined.
  bool TakeMessage(const Bytes& stream, Bytes& body, std::uint32_t& tokenId) {
    for (const Bytes& frame : SplitFrames(stream)) {
      EXPECT_LE(frame.size(), kServerBuffer) << "a chunk past the server's buffer";
      UaReader reader(frame.data() + kMessageHeaderBytes + kChannelIdBytes, kTokenIdBytes);
      tokenId = reader.ReadUInt32();
      Bytes chunk = frame;
      std::size_t bodyEnd = 0;
      const crypto::ChunkFault fault = crypto::OpenSymmetricChunk(policy_, keys_[tokenId].Client, protection_,
                                                                  kSymmetricEncryptedFrom, chunk, bodyEnd);
      EXPECT_EQ(fault, crypto::ChunkFault::None) << crypto::DescribeChunkFault(fault);
      if (fault != crypto::ChunkFault::None) return false;
      const std::size_t bodyFrom = kSymmetricEncryptedFrom + kSequenceHeaderBytes;
      body.insert(body.end(), chunk.begin() + static_cast<std::ptrdiff_t>(bodyFrom),
                  chunk.begin() + static_cast<std::ptrdiff_t>(bodyEnd));
    }
    return true;
  }

  const crypto::ChannelKeys& Keys(std::uint32_t tokenId) { return keys_[tokenId]; }

 private:
  Bytes MessageHead(std::uint32_t tokenId, std::uint32_t requestId, const Bytes& body) {
    Bytes chunk;
    UaWriter c(chunk);
    for (char letter : std::string("MSGF")) c.WriteByte(static_cast<std::uint8_t>(letter));
    c.WriteUInt32(0);
    c.WriteUInt32(kChannelId);
    c.WriteUInt32(tokenId);
    c.WriteUInt32(sequence_++);
    c.WriteUInt32(requestId);
    c.WriteRaw(body.data(), body.size());
    return chunk;
  }

  const crypto::SecurityPolicy& policy_;
  crypto::ChunkProtection protection_;
  const crypto::ApplicationCertificate& own_;
  Bytes clientDer_;
  crypto::RsaPublicKey clientKey_;
  std::map<std::uint32_t, crypto::ChannelKeys> keys_;
  std::uint32_t sequence_ = 51;
};

struct ChannelCase {
  const crypto::SecurityPolicy* Policy;
  crypto::ChunkProtection Protection;
};

const char* NameOf(crypto::ChunkProtection protection) {
  return protection == crypto::ChunkProtection::Sign ? "Sign" : "SignAndEncrypt";
}

class SignedChannelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    client_ = MakeCertificate(1, "urn:test:bridge");
    server_ = MakeCertificate(2, "urn:test:server");
    stranger_ = MakeCertificate(3, "urn:test:stranger");
  }

  // Every policy whose RSA signatures a library here has, in both modes.
  static std::vector<ChannelCase> Cases() {
    std::vector<ChannelCase> cases;
    for (std::size_t i = 0; i < crypto::kSecurityPolicyCount; ++i) {
      const crypto::SecurityPolicy& policy = crypto::SecurityPolicies()[i];
      if (!policy.AsymmetricSignatureAvailable) continue;
      for (auto protection : {crypto::ChunkProtection::Sign, crypto::ChunkProtection::SignAndEncrypt})
        cases.push_back({&policy, protection});
    }
    return cases;
  }

  // The server's certificate as its endpoint gives it: alone, or followed by
  // the chain above it (here another certificate, as a CA's would be).
  static Bytes Chain() {
    Bytes chain = server_.Der;
    chain.insert(chain.end(), stranger_.Der.begin(), stranger_.Der.end());
    return chain;
  }

  SecurityParties Parties(const ChannelCase& c) const {
    SecurityParties parties;
    parties.Policy = c.Policy;
    parties.Protection = c.Protection;
    parties.OwnCertificate = client_.Der;
    parties.OwnKey = client_.Key;
    parties.OwnApplicationUri = "urn:test:bridge";
    parties.ServerCertificate = withChain ? Chain() : server_.Der;
    EXPECT_TRUE(crypto::ReadCertificateKey(server_.Der, parties.ServerKey));
    return parties;
  }

  // Hello's answer and the first OPN under the case's policy, up to where
  // the server's answer is to be taken.
  void Begin(const ChannelCase& c) {
    server = std::make_unique<FakeServer>(*c.Policy, c.Protection, server_, client_);
    ASSERT_TRUE(security.Begin(Parties(c))) << security.Fault();
    channel.Use(security);
    channel.Reset();
    session.Reset();
    session.UseSecurity(&security);
    const Bytes acknowledge = EncodeAcknowledge({0, kServerBuffer, kServerBuffer, 0, 0});
    ASSERT_TRUE(channel.TakeAcknowledge(acknowledge.data(), acknowledge.size())) << channel.Fault();
    SendOpen(SecurityTokenRequest::Issue, c);
  }

  void SendOpen(SecurityTokenRequest type, const ChannelCase& c) {
    Bytes frames;
    ASSERT_TRUE(channel.EncodeMessage(MessageType::Open, ++requestId, session.EncodeOpenChannel(type, 1000), frames))
        << channel.Fault();
    ASSERT_TRUE(server->TakeOpen(frames, open));
    EXPECT_EQ(open.Mode, c.Protection == crypto::ChunkProtection::Sign ? MessageSecurityMode::Sign
                                                                       : MessageSecurityMode::SignAndEncrypt);
    EXPECT_EQ(open.ClientNonce.size(), c.Policy->SecureChannelNonceBytes);
  }

  // The server's OPN answer taken by channel and session as the protocol takes it.
  void TakeOpenAnswer(const Bytes& frame) {
    ASSERT_EQ(channel.Take(frame.data(), frame.size()), ChannelEvent::Message) << channel.Fault();
    OpenSecureChannelResponse response;
    ASSERT_TRUE(session.TakeOpenChannel(channel.MessageBody().data(), channel.MessageBody().size(), response))
        << session.Why();
    channel.TakeToken(response.ChannelId, response.TokenId);
  }

  void Connect(const ChannelCase& c) {
    Begin(c);
    TakeOpenAnswer(server->AnswerOpen(open, 1));
  }

  ChannelEvent Take(const Bytes& frame) { return channel.Take(frame.data(), frame.size()); }

  static crypto::ApplicationCertificate client_, server_, stranger_;
  FixedRandom random{7};
  SignedSecurity security{random};
  UaChannel channel;
  UaSession session;
  std::unique_ptr<FakeServer> server;
  OpenRequest open;
  std::uint32_t requestId = 0;
  bool withChain = false;
};
crypto::ApplicationCertificate SignedChannelTest::client_;
crypto::ApplicationCertificate SignedChannelTest::server_;
crypto::ApplicationCertificate SignedChannelTest::stranger_;

TEST_F(SignedChannelTest, EveryPolicyAndModeOpensAndCarriesMessagesBothWays) {
  ASSERT_FALSE(Cases().empty());
  for (const ChannelCase& c : Cases()) {
    SCOPED_TRACE(std::string(c.Policy->Name) + " " + NameOf(c.Protection));
    Connect(c);
    // Out: several chunks, each within the server's buffer; the body in the
    // clear only when the mode signs alone.
    Bytes request(20000);
    for (std::size_t i = 0; i < request.size(); ++i) request[i] = static_cast<std::uint8_t>(i * 13 + 1);
    Bytes frames;
    ASSERT_TRUE(channel.EncodeMessage(MessageType::Message, ++requestId, request, frames)) << channel.Fault();
    EXPECT_GE(SplitFrames(frames).size(), 3u);
    const Bytes probe(request.begin() + 100, request.begin() + 132);
    EXPECT_EQ(Contains(frames, probe), c.Protection == crypto::ChunkProtection::Sign);
    Bytes received;
    std::uint32_t token = 0;
    ASSERT_TRUE(server->TakeMessage(frames, received, token));
    EXPECT_EQ(token, 1u);
    EXPECT_EQ(received, request);
    // In.
    const Bytes answer(3000, 0x42);
    EXPECT_EQ(Take(server->Message(1, requestId, answer)), ChannelEvent::Message) << channel.Fault();
    EXPECT_EQ(channel.MessageBody(), answer);
  }
}

TEST_F(SignedChannelTest, TheLongestRequestBodyFitsOneChunkWithItsPaddingAndSignature) {
  for (const ChannelCase& c : Cases()) {
    SCOPED_TRACE(std::string(c.Policy->Name) + " " + NameOf(c.Protection));
    Connect(c);
    const std::size_t longest = channel.MaxRequestBodyBytes();
    EXPECT_GT(longest, kServerBuffer - 100u);
    for (std::size_t size : {longest, longest + 1}) {
      Bytes frames;
      ASSERT_TRUE(channel.EncodeMessage(MessageType::Message, ++requestId, Bytes(size, 1), frames));
      const auto chunks = SplitFrames(frames);
      EXPECT_EQ(chunks.size(), size == longest ? 1u : 2u);
      for (const Bytes& chunk : chunks) EXPECT_LE(chunk.size(), kServerBuffer);
      Bytes received;
      std::uint32_t token = 0;
      ASSERT_TRUE(server->TakeMessage(frames, received, token));
      EXPECT_EQ(received.size(), size);
    }
  }
}

TEST_F(SignedChannelTest, ARenewalsKeysTakeOverWhileAChunkOfTheOldTokenStillArrives) {
  for (const ChannelCase& c : Cases()) {
    SCOPED_TRACE(std::string(c.Policy->Name) + " " + NameOf(c.Protection));
    Connect(c);
    SendOpen(SecurityTokenRequest::Renew, c);
    TakeOpenAnswer(server->AnswerOpen(open, 2));
    EXPECT_NE(server->Keys(1).Client.SigningKey, server->Keys(2).Client.SigningKey);
    // What the client sends goes under the new token's keys at once.
    Bytes frames;
    ASSERT_TRUE(channel.EncodeMessage(MessageType::Message, ++requestId, Bytes(100, 3), frames));
    Bytes received;
    std::uint32_t token = 0;
    ASSERT_TRUE(server->TakeMessage(frames, received, token));
    EXPECT_EQ(token, 2u);
    // The server's answer sent before it saw the renewal, then its next.
    EXPECT_EQ(Take(server->Message(1, requestId, Bytes(10, 4))), ChannelEvent::Message) << channel.Fault();
    EXPECT_EQ(Take(server->Message(2, requestId, Bytes(10, 5))), ChannelEvent::Message) << channel.Fault();
    // Once it has moved on, the old token's keys are gone.
    EXPECT_EQ(Take(server->Message(1, requestId, Bytes(10, 6))), ChannelEvent::Broken);
    EXPECT_NE(std::string(channel.Fault()).find("no longer"), std::string::npos) << channel.Fault();
  }
}

// What a server (or someone on the way) sends that the channel must refuse,
// with the words that say why.
struct Refusal {
  const char* Name;
  bool Open;  // an OPN answer (else a MSG chunk after the OPN)
  std::function<Bytes(FakeServer&, const OpenRequest&, const crypto::ApplicationCertificate& stranger)> Make;
  const char* Words;
};

TEST_F(SignedChannelTest, WhatFailsTheChecksIsRefusedInWords) {
  const Refusal refusals[] = {
      {"a byte of a MSG chunk altered", false,
       [](FakeServer& s, const OpenRequest&, const crypto::ApplicationCertificate&) {
         Bytes chunk = s.Message(1, 1, Bytes(200, 9));
         chunk[40] ^= 1;
         return chunk;
       },
       "signature does not match"},
      {"a MSG chunk signed with the client's keys", false,
       [](FakeServer& s, const OpenRequest&, const crypto::ApplicationCertificate&) {
         return s.Message(1, 1, Bytes(200, 9), &s.Keys(1).Client);
       },
       "signature does not match"},
      {"a MSG chunk under a token never given", false,
       [](FakeServer& s, const OpenRequest&, const crypto::ApplicationCertificate&) {
         Bytes chunk = s.Message(1, 1, Bytes(200, 9));
         UaWriter(chunk).PatchUInt32(kMessageHeaderBytes + kChannelIdBytes, 9);
         return chunk;
       },
       "token whose keys"},
      {"an OPN answer's encrypted byte altered", true,
       [](FakeServer& s, const OpenRequest& open, const crypto::ApplicationCertificate&) {
         OpenAnswer answer;
         answer.FlippedFromEnd = {300};
         return s.AnswerOpen(open, 1, answer);
       },
       "did not decrypt"},
      {"an OPN answer signed with another key", true,
       [](FakeServer& s, const OpenRequest& open, const crypto::ApplicationCertificate& stranger) {
         OpenAnswer answer;
         answer.SigningKey = &stranger.Key;
         return s.AnswerOpen(open, 1, answer);
       },
       "signature does not match"},
      {"an OPN answer meant for another certificate", true,
       [](FakeServer& s, const OpenRequest& open, const crypto::ApplicationCertificate& stranger) {
         OpenAnswer answer;
         answer.ReceiverThumbprintOf = stranger.Der;
         return s.AnswerOpen(open, 1, answer);
       },
       "thumbprint differs"},
      {"an OPN answer from another certificate", true,
       [](FakeServer& s, const OpenRequest& open, const crypto::ApplicationCertificate& stranger) {
         OpenAnswer answer;
         answer.Sender = &stranger;
         answer.SigningKey = &stranger.Key;
         return s.AnswerOpen(open, 1, answer);
       },
       "another certificate than the server's endpoint gave"},
  };
  for (const ChannelCase& c : Cases()) {
    for (const Refusal& refusal : refusals) {
      SCOPED_TRACE(std::string(c.Policy->Name) + " " + NameOf(c.Protection) + ": " + refusal.Name);
      if (refusal.Open) {
        Begin(c);
      } else {
        Connect(c);
      }
      EXPECT_EQ(Take(refusal.Make(*server, open, stranger_)), ChannelEvent::Broken);
      EXPECT_NE(std::string(channel.Fault()).find(refusal.Words), std::string::npos) << channel.Fault();
    }
  }
}

TEST_F(SignedChannelTest, AWrongPaddingUnderSignAndEncryptIsRefused) {
  for (const ChannelCase& c : Cases()) {
    if (c.Protection != crypto::ChunkProtection::SignAndEncrypt) continue;
    SCOPED_TRACE(c.Policy->Name);
    Connect(c);
    EXPECT_EQ(Take(server->MessageWithWrongPadding(1, 1, Bytes(100, 2))), ChannelEvent::Broken);
    EXPECT_NE(std::string(channel.Fault()).find("padding byte"), std::string::npos) << channel.Fault();
  }
}

TEST_F(SignedChannelTest, ChannelsThatCannotBeMadeAreSaidSo) {
  const ChannelCase c = Cases().front();
  struct Case {
    const char* Name;
    std::function<void(SecurityParties&)> Spoil;
    const char* Words;
  };
  const Case cases[] = {
      {"no policy", [](SecurityParties& p) { p.Policy = nullptr; }, "needs a security policy"},
      {"no server certificate", [](SecurityParties& p) { p.ServerCertificate.clear(); }, "certificate"},
      {"a server key of 1024 bits", [](SecurityParties& p) { p.ServerKey.Modulus.resize(128); }, "key has a size"},
  };
  for (const Case& spoilt : cases) {
    SCOPED_TRACE(spoilt.Name);
    SecurityParties parties = Parties(c);
    spoilt.Spoil(parties);
    EXPECT_FALSE(security.Begin(parties));
    EXPECT_NE(std::string(security.Fault()).find(spoilt.Words), std::string::npos) << security.Fault();
  }
  // A token before any nonce was drawn, or with a server nonce cut short.
  ASSERT_TRUE(security.Begin(Parties(c)));
  security.NewClientNonce();
  EXPECT_FALSE(security.TakeToken(1, Bytes(8, 1)));
  EXPECT_NE(std::string(security.Fault()).find("nonce"), std::string::npos) << security.Fault();
}

// CreateSession's answer as a server writes it, signed as the test asks.
struct SessionAnswer {
  Bytes Certificate;
  Bytes Nonce;
  std::string Algorithm;
  Bytes Signature;
};

Bytes CreateSessionResponseBody(std::uint32_t handle, const SessionAnswer& answer) {
  Bytes body;
  UaWriter w(body);
  WriteResponseStart(w, kCreateSessionResponseId, {0, handle, 0});
  WriteNodeId(w, NodeId::Number(1, 5));
  WriteNodeId(w, NodeId::Number(1, 6));
  w.WriteDouble(60000);
  w.WriteBytes(AsUaBytes(answer.Nonce));
  w.WriteBytes(AsUaBytes(answer.Certificate));
  w.WriteInt32(0);   // endpoints
  w.WriteInt32(-1);  // software certificates
  w.WriteString(answer.Algorithm);
  w.WriteBytes(AsUaBytes(answer.Signature));
  w.WriteUInt32(0);
  return body;
}

// What CreateSession sends: our ApplicationUri, nonce and certificate.
void ReadCreateSession(const Bytes& body, std::uint32_t& handle, std::string& uri, Bytes& nonce, Bytes& certificate) {
  UaReader r(body.data(), body.size());
  EXPECT_EQ(ReadRequestStart(r, handle), kCreateSessionRequestId);
  uri = r.ReadBytes().value_or("");
  r.SkipBytes();
  ReadLocalizedText(r);
  r.ReadInt32();
  r.SkipBytes();
  r.SkipBytes();
  r.ReadArrayLength(4);
  r.SkipBytes();  // server uri
  r.SkipBytes();  // endpoint url
  r.SkipBytes();  // session name
  nonce = AsVector(r.ReadBytes());
  certificate = AsVector(r.ReadBytes());
  r.ReadDouble();
  r.ReadUInt32();
  EXPECT_TRUE(r.Ok() && r.Remaining() == 0);
}

TEST_F(SignedChannelTest, CreateSessionsServerSignatureIsCheckedAndActivateSessionSignedWithOurKey) {
  for (const ChannelCase& c : Cases()) {
    SCOPED_TRACE(std::string(c.Policy->Name) + " " + NameOf(c.Protection));
    struct Case {
      const char* Name;
      std::function<void(SessionAnswer&)> Spoil;
      const char* Words;  // nullptr: taken
    };
    const Case cases[] = {
        {"sound", [](SessionAnswer&) {}, nullptr},
        {"signed over another nonce", [](SessionAnswer& a) { a.Signature[10] ^= 1; }, "does not prove"},
        {"another algorithm", [](SessionAnswer& a) { a.Algorithm = "http://www.w3.org/2000/09/xmldsig#rsa-sha1"; },
         "signs CreateSession with"},
        {"another certificate", [](SessionAnswer& a) { a.Certificate = stranger_.Der; }, "not the one its endpoint"},
        {"a short nonce", [](SessionAnswer& a) { a.Nonce.resize(16); }, "shorter than 32"},
    };
    for (const Case& spoilt : cases) {
      SCOPED_TRACE(spoilt.Name);
      ASSERT_TRUE(security.Begin(Parties(c)));
      session.Reset();
      session.UseSecurity(&security);
      const Bytes request = session.EncodeCreateSession("opc.tcp://server:4840", "test", 65536, 1000);
      std::uint32_t handle = 0;
      std::string uri;
      Bytes nonce, certificate;
      ReadCreateSession(request, handle, uri, nonce, certificate);
      EXPECT_EQ(uri, "urn:test:bridge");
      EXPECT_EQ(certificate, client_.Der);
      ASSERT_EQ(nonce.size(), kSessionNonceBytes);
      // The server signs our certificate and nonce with its key.
      SessionAnswer answer{server_.Der, Bytes(32, 0x77), c.Policy->AsymmetricSignatureUri, {}};
      Bytes signedBytes = client_.Der;
      signedBytes.insert(signedBytes.end(), nonce.begin(), nonce.end());
      FixedRandom serverRandom(5);
      crypto::SeededGenerator generator;
      generator.Seed(serverRandom);
      ASSERT_EQ(crypto::SignRsa(server_.Key, c.Policy->AsymmetricSignature, generator, signedBytes.data(),
                                signedBytes.size(), answer.Signature),
                crypto::AsymmetricFault::None);
      spoilt.Spoil(answer);
      const Bytes response = CreateSessionResponseBody(handle, answer);
      const bool taken = session.TakeCreateSession(response.data(), response.size());
      if (spoilt.Words != nullptr) {
        EXPECT_FALSE(taken);
        EXPECT_NE(session.Why().find(spoilt.Words), std::string::npos) << session.Why();
        continue;
      }
      ASSERT_TRUE(taken) << session.Why();
      // Ours: over the server's certificate and nonce, verified with our certificate's key.
      Bytes endpoints;
      UaWriter w(endpoints);
      WriteResponseStart(w, kGetEndpointsResponseId, {0, session.LastHandle() + 1, 0});
      w.WriteInt32(1);
      uaserver::Server::WriteEndpoint(w, "opc.tcp://server:4840", server_.Der, MessageSecurityMode::None,
                                      kSecurityPolicyNoneUri, {{UserTokenType::Anonymous, ""}});
      session.EncodeGetEndpoints("opc.tcp://server:4840", 1000);
      ASSERT_TRUE(session.TakeGetEndpoints(endpoints.data(), endpoints.size(), "opc.tcp://server:4840"))
          << session.Why();
      Bytes activate;
      ASSERT_TRUE(session.EncodeActivateSession(ClientIdentity{}, random, 1000, activate)) << session.Why();
      UaReader r(activate.data(), activate.size());
      std::uint32_t activateHandle = 0;
      EXPECT_EQ(ReadRequestStart(r, activateHandle), kActivateSessionRequestId);
      EXPECT_EQ(r.ReadBytes().value_or(""), c.Policy->AsymmetricSignatureUri);
      const Bytes signature = AsVector(r.ReadBytes());
      Bytes ours = server_.Der;
      ours.insert(ours.end(), answer.Nonce.begin(), answer.Nonce.end());
      crypto::RsaPublicKey clientKey;
      ASSERT_TRUE(crypto::ReadCertificateKey(client_.Der, clientKey));
      EXPECT_EQ(crypto::VerifyRsa(clientKey, c.Policy->AsymmetricSignature, ours.data(), ours.size(), signature.data(),
                                  signature.size()),
                crypto::AsymmetricFault::None);
    }
  }
}

// A server whose endpoint gives its certificate with its chain: the OPN is
// meant for its own certificate's thumbprint, its answer names the chain,
// and our ActivateSession signs its own certificate with the nonce.
TEST_F(SignedChannelTest, AServerCertificateWithItsChainIsNamedByItsOwnCertificate) {
  const Bytes leaf = LeafCertificate(Chain());
  EXPECT_EQ(leaf, server_.Der);
  // A length past the bytes there are is no certificate to cut out.
  const Bytes overlong{0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  EXPECT_EQ(LeafCertificate(overlong), overlong);
  withChain = true;
  for (const ChannelCase& c : Cases()) {
    SCOPED_TRACE(std::string(c.Policy->Name) + " " + NameOf(c.Protection));
    Begin(c);  // the server checks that the OPN names its own certificate's thumbprint
    OpenAnswer answer;
    answer.SenderChain = Chain();
    TakeOpenAnswer(server->AnswerOpen(open, 1, answer));
    const Bytes request = session.EncodeCreateSession("opc.tcp://server:4840", "test", 65536, 1000);
    std::uint32_t handle = 0;
    std::string uri;
    Bytes nonce, certificate;
    ReadCreateSession(request, handle, uri, nonce, certificate);
    SessionAnswer created{Chain(), Bytes(32, 0x33), c.Policy->AsymmetricSignatureUri, {}};
    Bytes signedBytes = client_.Der;
    signedBytes.insert(signedBytes.end(), nonce.begin(), nonce.end());
    FixedRandom serverRandom(6);
    crypto::SeededGenerator generator;
    generator.Seed(serverRandom);
    ASSERT_EQ(crypto::SignRsa(server_.Key, c.Policy->AsymmetricSignature, generator, signedBytes.data(),
                              signedBytes.size(), created.Signature),
              crypto::AsymmetricFault::None);
    const Bytes response = CreateSessionResponseBody(handle, created);
    ASSERT_TRUE(session.TakeCreateSession(response.data(), response.size())) << session.Why();
    Bytes endpoints;
    UaWriter w(endpoints);
    WriteResponseStart(w, kGetEndpointsResponseId, {0, session.LastHandle() + 1, 0});
    w.WriteInt32(1);
    uaserver::Server::WriteEndpoint(w, "opc.tcp://server:4840", Chain(), MessageSecurityMode::None,
                                    kSecurityPolicyNoneUri, {{UserTokenType::Anonymous, ""}});
    session.EncodeGetEndpoints("opc.tcp://server:4840", 1000);
    ASSERT_TRUE(session.TakeGetEndpoints(endpoints.data(), endpoints.size(), "opc.tcp://server:4840"));
    Bytes activate;
    ASSERT_TRUE(session.EncodeActivateSession(ClientIdentity{}, random, 1000, activate)) << session.Why();
    UaReader r(activate.data(), activate.size());
    std::uint32_t activateHandle = 0;
    ReadRequestStart(r, activateHandle);
    r.SkipBytes();
    const Bytes signature = AsVector(r.ReadBytes());
    Bytes ours = server_.Der;
    ours.insert(ours.end(), created.Nonce.begin(), created.Nonce.end());
    crypto::RsaPublicKey clientKey;
    ASSERT_TRUE(crypto::ReadCertificateKey(client_.Der, clientKey));
    EXPECT_EQ(crypto::VerifyRsa(clientKey, c.Policy->AsymmetricSignature, ours.data(), ours.size(), signature.data(),
                                signature.size()),
              crypto::AsymmetricFault::None);
  }
}

}  // namespace
}  // namespace ostrel::bridge::opcua
