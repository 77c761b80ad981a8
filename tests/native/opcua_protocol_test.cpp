// The OPC UA protocol as the poll engine drives it, against a scripted
// server made of the codec's own encoders that reads every request as it
// is on the wire: the handshake anonymous and with a user, the server's
// Error and the Bad results that end a cycle and what the bridge then does,
// replies in chunks, Read requests cut to what the server takes, the
// secure channel's token renewed between cycles with no cycle lost, and
// the session and channel closed when the bridge ends the connection.
#include "opcua_protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bearssl.h"
#include "bridge_settings.h"
#include "certificate_writer.h"
#include "crypto_test_random.h"
#include "opcua_scripted_server.h"
#include "plc_poller.h"

namespace bridge = ostrel::bridge;
namespace ua = ostrel::bridge::opcua;
using Keys = std::map<std::string, std::string>;
using Bytes = std::vector<std::uint8_t>;

namespace {

// A section's keys as a map the test fills.
class MapKeys final : public bridge::SectionKeys {
 public:
  explicit MapKeys(Keys values) : values_(std::move(values)) {}
  std::string Take(const char* key) override {
    auto found = values_.find(key);
    return found == values_.end() ? std::string() : found->second;
  }
  void Reject(const char* key, const std::string& found, const std::string& defaultUsed) override {
    rejected.push_back(std::string(key) + "=" + found + " -> " + defaultUsed);
  }
  std::vector<std::string> rejected;

 private:
  Keys values_;
};

class PatternRandom final : public ostrel::bridge::crypto::RandomSource {
 public:
  bool Fill(std::uint8_t* bytes, std::size_t size) noexcept override {
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(0x5A + i);
    return true;
  }
};

// The scripted server behind a byte stream on a scripted clock: what the
// client sends is answered at once (or, for a server that answers out of
// order, when the client waits), handed back in pieces of pieceSize.
class UaTransport final : public bridge::PlcTransport {
 public:
  uaserver::Server server;
  std::size_t pieceSize = 1500;

  bridge::Ticks now = 10000;
  int opens = 0;

  bridge::Ticks Now() const override { return now; }
  bool IsOpen() const override { return open_; }
  bridge::OpenOutcome Open(bridge::Ticks) override {
    ++opens;
    open_ = true;
    server.Connect();
    return bridge::OpenOutcome::Done;
  }
  void Close() override {
    open_ = false;
    pending_.clear();
  }
  bridge::IoOutcome Send(const std::uint8_t* bytes, std::size_t size, bridge::Ticks) override {
    if (!open_) return bridge::IoOutcome::Failed;
    const Bytes answer = server.Answer(Bytes(bytes, bytes + size));
    pending_.insert(pending_.end(), answer.begin(), answer.end());
    return bridge::IoOutcome::Done;
  }
  bridge::Received Receive(std::uint8_t* into, std::size_t size, bridge::Ticks deadline) override {
    bridge::Received received;
    if (pending_.empty()) {
      const Bytes held = server.Flush();
      pending_.insert(pending_.end(), held.begin(), held.end());
    }
    if (pending_.empty()) {
      now = std::max(now, deadline);
      received.Outcome = bridge::IoOutcome::TimedOut;
      return received;
    }
    const std::size_t n = std::min({size, pieceSize, pending_.size()});
    std::copy_n(pending_.begin(), n, into);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(n));
    received.Outcome = bridge::IoOutcome::Done;
    received.Bytes = n;
    return received;
  }
  bool Pause(bridge::Ticks until) override {
    now = std::max(now, until);
    return true;
  }
  bool StopWanted() const override { return false; }

 private:
  bool open_ = false;
  std::deque<std::uint8_t> pending_;
};

// Node k of the test's areas is ns=2;i=k (2: urn:test:plc below), an Int32
// the server answers with k; DInt places it as 4 bytes, high byte first.
std::string NodeLine(std::uint32_t k) { return "DInt ns=2;i=" + std::to_string(k); }

class OpcUaProtocolTest : public ::testing::Test {
 protected:
  void Configure(const Keys& plcKeys, std::uint32_t nodesPerArea = 3, std::uint32_t areas = 2) {
    auto made = std::make_unique<ua::OpcUaProtocol>(random, pki);
    protocol = made.get();
    plc.Protocol = std::move(made);
    plc.Areas.clear();
    plc.TimeoutMs = 1500;
    plc.MaxInFlight = 4;
    MapKeys keys(plcKeys);
    plc.Protocol->ReadPlcKeys(keys);
    for (std::uint32_t a = 0; a < areas; ++a) {
      Keys area{{"ImageOffset", std::to_string(a * 4 * nodesPerArea)}};
      for (std::uint32_t k = 0; k < nodesPerArea; ++k)
        area["Node" + std::to_string(k + 1)] = NodeLine(100 + a * nodesPerArea + k);
      AddArea(area);
    }
    poller->Configure(plc);
    poller->BeginRun();
  }

  void AddArea(const Keys& values) {
    MapKeys keys(values);
    bridge::AreaPlacement placement;
    std::string why;
    ASSERT_TRUE(plc.Protocol->AddArea(keys, placement, why)) << why;
    plc.Areas.push_back(bridge::PlcArea{placement, static_cast<int>(plc.Areas.size() + 1)});
  }

  std::int32_t ImageInt(std::size_t at) {
    const bridge::ImageSlot& slot = handoff->Latest();
    return static_cast<std::int32_t>(std::uint32_t{slot.Image[at]} << 24 | std::uint32_t{slot.Image[at + 1]} << 16 |
                                     std::uint32_t{slot.Image[at + 2]} << 8 | slot.Image[at + 3]);
  }

  void ExpectAllNodes(std::uint32_t count) {
    for (std::uint32_t k = 0; k < count; ++k) ASSERT_EQ(ImageInt(4 * k), static_cast<std::int32_t>(100 + k)) << k;
  }

  bridge::CycleOutcome Cycle() {
    transport.Pause(std::max(transport.now, poller->RetryAt()));
    return poller->RunCycle();
  }

  std::vector<std::uint32_t> ServicesAsked() const {
    std::vector<std::uint32_t> ids;
    for (const auto& request : transport.server.Requests) ids.push_back(request.TypeId);
    return ids;
  }

  PatternRandom random;
  ua::PkiStore* pki = nullptr;  // the protocols Configure makes get it
  bridge::PlcSettings plc;
  ua::OpcUaProtocol* protocol = nullptr;
  UaTransport transport;
  std::unique_ptr<bridge::ImageHandoff> handoff = std::make_unique<bridge::ImageHandoff>();
  std::unique_ptr<bridge::PlcPoller> poller = std::make_unique<bridge::PlcPoller>(transport, *handoff);
};

const std::vector<std::uint32_t> kHandshakeServices = {ua::kOpenSecureChannelRequestId, ua::kGetEndpointsRequestId,
                                                        ua::kCreateSessionRequestId, ua::kActivateSessionRequestId,
                                                        ua::kReadRequestId};

TEST_F(OpcUaProtocolTest, TheAnonymousHandshakeThenEveryNodeAtItsOffset) {
  Configure({{"Host", "127.0.0.1"}, {"EndpointPath", "plc"}, {"Namespace", "urn:test:plc"}, {"TimeoutMs", "1500"}});
  const bridge::CycleOutcome outcome = Cycle();
  ASSERT_EQ(outcome.Result, bridge::CycleOutcome::Kind::Complete) << outcome.Detail;
  EXPECT_EQ(transport.server.HelloUrl, "opc.tcp://127.0.0.1:4840/plc");
  std::vector<std::uint32_t> want = kHandshakeServices;
  want.push_back(ua::kReadRequestId);
  EXPECT_EQ(ServicesAsked(), want);
  ASSERT_EQ(transport.server.Tokens.size(), 1u);
  EXPECT_EQ(transport.server.Tokens[0].TypeId, ua::kAnonymousIdentityTokenId);
  EXPECT_EQ(transport.server.Tokens[0].PolicyId, "policy-0-None") << "the None endpoint's own policy id";
  EXPECT_EQ(transport.server.Reads.back().size(), 6u);
  EXPECT_EQ(transport.server.Reads.back()[0], ua::NodeId::Number(2, 100));
  EXPECT_EQ(transport.server.Requests.back().TimeoutHint, 1500u);
  ExpectAllNodes(6);
  // A second cycle reads again, on the same channel and session.
  ASSERT_EQ(Cycle().Result, bridge::CycleOutcome::Kind::Complete);
  EXPECT_EQ(transport.opens, 1);
  EXPECT_EQ(transport.server.Requests.size(), want.size() + 1);
}

TEST_F(OpcUaProtocolTest, AUserAndPasswordGoAsThePolicyAsksAndAWrongOneIsSaidOnce) {
  Configure({{"Namespace", "urn:test:plc"}, {"User", "op"}, {"Password", "secret"}});
  ASSERT_EQ(Cycle().Result, bridge::CycleOutcome::Kind::Complete);
  ASSERT_EQ(transport.server.Tokens.size(), 1u);
  const uaserver::Token& token = transport.server.Tokens[0];
  EXPECT_EQ(token.TypeId, ua::kUserNameIdentityTokenId);
  EXPECT_EQ(token.PolicyId, "policy-1-None");
  EXPECT_EQ(token.User, "op");
  EXPECT_EQ(token.Password, "secret") << "the token policy's security None: the password as it is";
  EXPECT_TRUE(token.Algorithm.empty());
  EXPECT_EQ(protocol->Describe().find("secret"), std::string::npos) << protocol->Describe();

  Configure({{"Namespace", "urn:test:plc"}, {"User", "op"}, {"Password", "wrong"}});
  const bridge::CycleOutcome refused = Cycle();
  ASSERT_EQ(refused.Result, bridge::CycleOutcome::Kind::Failed);
  EXPECT_STREQ(refused.Detail, "the server refused user op: wrong user name or password (BadUserAccessDenied)");
  EXPECT_EQ(refused.Failure, bridge::LinkFailure::Closed) << "the server's refusal, not a reply that does not answer";
  const bridge::CycleOutcome again = Cycle();
  ASSERT_EQ(again.Result, bridge::CycleOutcome::Kind::Failed);
  EXPECT_STREQ(again.Detail, "user op refused again (BadUserAccessDenied)");
}

Bytes Fixture(const std::string& name) {
  std::ifstream file(std::string(OSTREL_SOURCE_DIR) + "/tests/crypto/fixtures/" + name, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The server's side of an encrypted password: RSA-OAEP (SHA-1) with the
// fixture's private key, block by block, then length, password and nonce.
std::string DecryptPassword(const std::string& cipher, const std::string& nonce) {
  const Bytes keyDer = Fixture("rsa2048.key.der");
  br_skey_decoder_context decoder;
  br_skey_decoder_init(&decoder);
  br_skey_decoder_push(&decoder, keyDer.data(), keyDer.size());
  const br_rsa_private_key* key = br_skey_decoder_get_rsa(&decoder);
  if (key == nullptr) return {};
  const std::size_t blockBytes = (key->n_bitlen + 7) / 8;
  if (cipher.empty() || cipher.size() % blockBytes != 0) return {};
  std::string plain;
  for (std::size_t at = 0; at < cipher.size(); at += blockBytes) {
    Bytes block(cipher.begin() + static_cast<long>(at), cipher.begin() + static_cast<long>(at + blockBytes));
    std::size_t length = block.size();
    if (br_rsa_oaep_decrypt_get_default()(&br_sha1_vtable, nullptr, 0, key, block.data(), &length) != 1) return {};
    plain.append(block.begin(), block.begin() + static_cast<long>(length));
  }
  if (plain.size() < 4 + nonce.size()) return {};
  const std::uint32_t length = std::uint32_t{static_cast<std::uint8_t>(plain[0])} |
                               std::uint32_t{static_cast<std::uint8_t>(plain[1])} << 8 |
                               std::uint32_t{static_cast<std::uint8_t>(plain[2])} << 16 |
                               std::uint32_t{static_cast<std::uint8_t>(plain[3])} << 24;
  if (length != plain.size() - 4 || plain.compare(plain.size() - nonce.size(), nonce.size(), nonce) != 0) return {};
  return plain.substr(4, plain.size() - 4 - nonce.size());
}

TEST_F(OpcUaProtocolTest, APasswordIsEncryptedWithTheServersCertificateAsItsPolicyAsks) {
  const std::string basic256Sha256 = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
  transport.server.Certificate = Fixture("rsa2048.der");
  ASSERT_FALSE(transport.server.Certificate.empty());
  transport.server.Policies = {{ua::UserTokenType::UserName, basic256Sha256}};
  const std::string nonce = transport.server.Nonce;
  transport.server.Decrypt = [nonce](const std::string& cipher, const std::string&) {
    return DecryptPassword(cipher, nonce);
  };
  Configure({{"Namespace", "urn:test:plc"}, {"User", "op"}, {"Password", "secret"}});
  const bridge::CycleOutcome outcome = Cycle();
  ASSERT_EQ(outcome.Result, bridge::CycleOutcome::Kind::Complete) << outcome.Detail;
  ASSERT_EQ(transport.server.Tokens.size(), 1u);
  const uaserver::Token& token = transport.server.Tokens[0];
  EXPECT_EQ(token.PolicyId, "policy-1-None");
  EXPECT_EQ(token.Algorithm, "http://www.w3.org/2001/04/xmlenc#rsa-oaep");
  EXPECT_EQ(token.Password.size(), 256u) << "one RSA-2048 block";
  EXPECT_EQ(token.Password.find("secret"), std::string::npos);
}

TEST_F(OpcUaProtocolTest, WhatEndsTheHandshakeIsSaidInWords) {
  struct Case {
    const char* Name;
    std::function<void(uaserver::Server&)> Set;
    const char* Namespace;
    const char* Detail;  // null: the namespace asked for is named
  };
  const Case cases[] = {
      {"an Error for the Hello", [](uaserver::Server& s) { s.RefusesHello = true; }, "urn:test:plc",
       "the server ends the connection: BadTcpEndpointUrlInvalid (no such endpoint)"},
      {"no None endpoint", [](uaserver::Server& s) { s.OffersNone = false; }, "urn:test:plc",
       "the server offers no endpoint with security None (it offers: Basic256Sha256 SignAndEncrypt)"},
      {"a namespace the server lacks", [](uaserver::Server&) {}, "urn:elsewhere", nullptr},
      {"no anonymous policy",
       [](uaserver::Server& s) { s.Policies = {{ua::UserTokenType::UserName, ua::kSecurityPolicyNoneUri}}; },
       "urn:test:plc", "the server takes no anonymous client on its endpoint with security None: set User and Password"},
      {"a fault for CreateSession",
       [](uaserver::Server& s) { s.Faults[ua::kCreateSessionRequestId] = ua::kBadTooManySessions; }, "urn:test:plc",
       "the server answers CreateSession with BadTooManySessions"},
  };
  for (const Case& c : cases) {
    transport.server = uaserver::Server();
    c.Set(transport.server);
    Configure({{"Namespace", c.Namespace}});
    const bridge::CycleOutcome outcome = Cycle();
    ASSERT_EQ(outcome.Result, bridge::CycleOutcome::Kind::Failed) << c.Name;
    if (c.Detail != nullptr) EXPECT_STREQ(outcome.Detail, c.Detail) << c.Name;
    else EXPECT_NE(std::string(outcome.Detail).find("urn:elsewhere"), std::string::npos) << outcome.Detail;
    EXPECT_FALSE(transport.IsOpen()) << c.Name;
  }
}

TEST_F(OpcUaProtocolTest, RepliesInChunksAndRequestsCutToWhatTheServerTakes) {
  struct Case {
    std::uint32_t ReceiveBuffer, MaxNodesPerRead, ChunkBytes;
    std::size_t PieceSize, WantReads;
  };
  // 1000 nodes of 18 bytes each in a request: 8192-byte chunks take 453 a
  // request; MaxNodesPerRead 100 cuts them to ten requests; the server's
  // answers come in chunks of 1024 or 8192 bytes, handed over in any pieces.
  const Case cases[] = {{8192, 0, 1024, 700, 3}, {65536, 100, 8192, 5000, 10}, {65536, 0, 1024, 1, 1}};
  for (const Case& c : cases) {
    transport.server = uaserver::Server();
    transport.server.Grant.ReceiveBufferSize = c.ReceiveBuffer;
    transport.server.MaxNodesPerRead = c.MaxNodesPerRead;
    transport.server.ChunkBytes = c.ChunkBytes;
    transport.pieceSize = c.PieceSize;
    Configure({{"Namespace", "urn:test:plc"}}, 1000, 1);
    const bridge::CycleOutcome outcome = Cycle();
    ASSERT_EQ(outcome.Result, bridge::CycleOutcome::Kind::Complete) << outcome.Detail;
    ExpectAllNodes(1000);
    const std::size_t reads = transport.server.Reads.size() - 1;  // the handshake's Read of the server's facts
    EXPECT_EQ(reads, c.WantReads) << c.ReceiveBuffer << " " << c.MaxNodesPerRead;
    for (std::size_t r = 1; r < transport.server.Reads.size(); ++r) {
      if (c.MaxNodesPerRead) {
        EXPECT_LE(transport.server.Reads[r].size(), c.MaxNodesPerRead);
      }
    }
  }
}

TEST_F(OpcUaProtocolTest, TheTokenIsRenewedAtThreeQuartersOfItsLifetimeWithNoCycleLost) {
  transport.server.RevisedLifetimeMs = 1000;
  Configure({{"Namespace", "urn:test:plc"}});
  ASSERT_EQ(Cycle().Result, bridge::CycleOutcome::Kind::Complete);
  const std::size_t handshake = transport.server.Requests.size();
  transport.now += 700;
  ASSERT_EQ(Cycle().Result, bridge::CycleOutcome::Kind::Complete);
  EXPECT_EQ(transport.server.Opens.size(), 1u) << "700 ms of 1000: not yet";
  transport.now += 60;
  const bridge::CycleOutcome renewed = Cycle();
  ASSERT_EQ(renewed.Result, bridge::CycleOutcome::Kind::Complete) << renewed.Detail;
  ASSERT_EQ(transport.server.Opens.size(), 2u);
  EXPECT_EQ(transport.server.Opens[1], ua::SecurityTokenRequest::Renew);
  const uaserver::Request& renewal = transport.server.Requests[handshake + 1];
  EXPECT_EQ(renewal.TypeId, ua::kOpenSecureChannelRequestId);
  EXPECT_EQ(transport.server.Requests.back().TokenId, 2u) << "the new token from the renewal on";
  EXPECT_EQ(transport.server.Requests[handshake].TokenId, 1u);
  ExpectAllNodes(6);
  // The new token's lifetime counts from its renewal.
  transport.now += 700;
  ASSERT_EQ(Cycle().Result, bridge::CycleOutcome::Kind::Complete);
  EXPECT_EQ(transport.server.Opens.size(), 2u);
  transport.now += 100;
  ASSERT_EQ(Cycle().Result, bridge::CycleOutcome::Kind::Complete);
  EXPECT_EQ(transport.server.Opens.size(), 3u);
  EXPECT_EQ(transport.server.Requests.back().TokenId, 3u);
  EXPECT_EQ(transport.opens, 1) << "one connection throughout";
}

TEST_F(OpcUaProtocolTest, EachBadServiceResultIsSaidWithWhatTheBridgeDoes) {
  struct Case {
    std::uint32_t Code;
    const char* Detail;
  };
  const Case cases[] = {
      {ua::kBadSessionIdInvalid,
       "the server no longer knows the session (BadSessionIdInvalid): a new session on a new connection"},
      {ua::kBadSessionClosed, "the server no longer knows the session (BadSessionClosed): a new session on a new connection"},
      {ua::kBadSecureChannelIdInvalid,
       "the server no longer knows the secure channel (BadSecureChannelIdInvalid): a new channel on a new connection"},
      {ua::kBadSecureChannelTokenUnknown,
       "the server no longer knows the secure channel (BadSecureChannelTokenUnknown): a new channel on a new "
       "connection"},
      {ua::kBadTooManyOperations,
       "the server takes fewer nodes in one Read (BadTooManyOperations): from the next connection on, half as many a "
       "request"},
      {ua::kBadTimeout, "the server ran out of time for a Read (BadTimeout): connecting anew"},
  };
  for (const Case& c : cases) {
    transport.server = uaserver::Server();
    transport.opens = 0;
    Configure({{"Namespace", "urn:test:plc"}});
    ASSERT_EQ(Cycle().Result, bridge::CycleOutcome::Kind::Complete);
    EXPECT_EQ(transport.server.Reads.back().size(), 6u);
    transport.server.Faults[ua::kReadRequestId] = c.Code;
    const bridge::CycleOutcome failed = Cycle();
    ASSERT_EQ(failed.Result, bridge::CycleOutcome::Kind::Failed);
    EXPECT_STREQ(failed.Detail, c.Detail);
    const bridge::CycleOutcome again = Cycle();
    ASSERT_EQ(again.Result, bridge::CycleOutcome::Kind::Complete) << again.Detail;
    EXPECT_EQ(transport.opens, 2) << "a new connection, channel and session";
    EXPECT_EQ(transport.server.IssuedTokens, 2u);
    ExpectAllNodes(6);
    EXPECT_EQ(transport.server.Reads.back().size(), c.Code == ua::kBadTooManyOperations ? 3u : 6u);
  }
}

TEST_F(OpcUaProtocolTest, RepliesInAnyOrderAnswerTheirOwnRequests) {
  transport.server.MaxNodesPerRead = 100;
  transport.server.ReversesReads = true;
  Configure({{"Namespace", "urn:test:plc"}}, 1000, 1);
  plc.MaxInFlight = 8;
  poller->Configure(plc);
  poller->BeginRun();
  for (int cycle = 0; cycle < 2; ++cycle) {
    const bridge::CycleOutcome outcome = Cycle();
    ASSERT_EQ(outcome.Result, bridge::CycleOutcome::Kind::Complete) << outcome.Detail;
    ExpectAllNodes(1000);
  }
  EXPECT_EQ(transport.server.Reads.size(), 1u + 2 * 10u);
}

TEST_F(OpcUaProtocolTest, AServerThatGivesUpAReplyOrEndsTheConnectionSaysWhy) {
  struct Case {
    bool Ends;
    const char* Detail;
  };
  const Case cases[] = {
      {false, "the server gives up its answer to request 1: BadResponseTooLarge (too large)"},
      {true, "the server ends the connection: BadServerHalted (shutting down)"},
  };
  for (const Case& c : cases) {
    transport.server = uaserver::Server();
    (c.Ends ? transport.server.EndsAtRead : transport.server.AbortsRead) = 2;
    Configure({{"Namespace", "urn:test:plc"}});
    const bridge::CycleOutcome outcome = Cycle();
    ASSERT_EQ(outcome.Result, bridge::CycleOutcome::Kind::Failed);
    EXPECT_STREQ(outcome.Detail, c.Detail);
    ASSERT_EQ(Cycle().Result, bridge::CycleOutcome::Kind::Complete) << "connected anew";
    ExpectAllNodes(6);
  }
}

TEST_F(OpcUaProtocolTest, ABadNodeKeepsItsBytesAndNamesItsCode) {
  Configure({{"Namespace", "urn:test:plc"}});
  ASSERT_EQ(Cycle().Result, bridge::CycleOutcome::Kind::Complete);
  transport.server.Value = [](const ua::NodeId& node) {
    ua::DataValue value;
    if (node.Numeric == 101) value.Status = ua::kBadNodeIdUnknown;
    else value.Value = ua::Variant{ua::BuiltinType::Int32, false, {}, {ua::VariantElement{node.Numeric + 1000, 0, {}}}};
    return value;
  };
  const bridge::CycleOutcome outcome = Cycle();
  ASSERT_EQ(outcome.Result, bridge::CycleOutcome::Kind::Complete);
  EXPECT_EQ(outcome.AreaCodes[0], 0x8034);
  EXPECT_EQ(outcome.AreaCodes[1], 0);
  EXPECT_EQ(ImageInt(0), 1100);
  EXPECT_EQ(ImageInt(4), 101) << "the refused node keeps its bytes";
  EXPECT_EQ(ImageInt(8), 1102) << "only the refused node's bytes are kept";
  EXPECT_EQ(ImageInt(12), 1103);
  EXPECT_EQ(protocol->DescribeCode(0x8034), "BadNodeIdUnknown (0x80340000)");
  EXPECT_EQ(protocol->DescribeCode(0x80AA), "a StatusCode without a name (0x80AA0000)");
}

TEST_F(OpcUaProtocolTest, AConnectionTheBridgeEndsClosesItsSessionThenItsChannel) {
  Configure({{"Namespace", "urn:test:plc"}});
  ASSERT_EQ(Cycle().Result, bridge::CycleOutcome::Kind::Complete);
  const std::size_t before = transport.server.Requests.size();
  const ua::NodeId session = transport.server.Requests.back().AuthenticationToken;
  poller->EndConnection();
  EXPECT_FALSE(transport.IsOpen());
  const auto& requests = transport.server.Requests;
  ASSERT_EQ(requests.size(), before + 2);
  const uaserver::Request& closeSession = requests[before];
  const uaserver::Request& closeChannel = requests[before + 1];
  EXPECT_EQ(closeSession.TypeId, ua::kCloseSessionRequestId);
  EXPECT_EQ(closeSession.Type, ua::MessageType::Message);
  EXPECT_EQ(closeSession.AuthenticationToken, session) << "the session's own token";
  EXPECT_EQ(transport.server.SessionCloses, std::vector<bool>{true}) << "DeleteSubscriptions";
  EXPECT_EQ(closeChannel.TypeId, ua::kCloseSecureChannelRequestId);
  EXPECT_EQ(closeChannel.Type, ua::MessageType::Close);
  EXPECT_NE(closeChannel.RequestId, closeSession.RequestId);
  EXPECT_EQ(closeChannel.SequenceNumber, closeSession.SequenceNumber + 1) << "the channel's next chunk";

  // A new run's connection is a new channel and session, and ends the same way.
  ASSERT_EQ(Cycle().Result, bridge::CycleOutcome::Kind::Complete);
  EXPECT_EQ(transport.opens, 2);
  poller->BeginRun();
  EXPECT_EQ(transport.server.SessionCloses.size(), 2u);
  EXPECT_EQ(transport.server.Requests.back().TypeId, ua::kCloseSecureChannelRequestId);
}

TEST_F(OpcUaProtocolTest, AConnectionDroppedForAFailureSendsNoFarewell) {
  Configure({{"Namespace", "urn:test:plc"}});
  ASSERT_EQ(Cycle().Result, bridge::CycleOutcome::Kind::Complete);
  transport.server.Faults[ua::kReadRequestId] = ua::kBadSessionIdInvalid;
  ASSERT_EQ(Cycle().Result, bridge::CycleOutcome::Kind::Failed);
  const std::size_t after = transport.server.Requests.size();
  poller->EndConnection();
  EXPECT_EQ(transport.server.Requests.size(), after);
  EXPECT_TRUE(transport.server.SessionCloses.empty());
}

// The PKI folder in memory: our certificate (or a failure to make it), the
// trusted certificates, the rejected ones (one file each), and its clock.
class MemoryPki final : public ua::PkiStore {
 public:
  ua::OwnCertificate own;
  bool ownFails = false;
  std::vector<Bytes> trusted;
  std::vector<Bytes> rejected;
  std::int64_t now = 0;

  bool Own(ua::OwnCertificate& certificate, std::string& why) override {
    if (ownFails) {
      why = "the disk is full";
      return false;
    }
    certificate = own;
    return true;
  }
  std::vector<Bytes> Trusted() override { return trusted; }
  std::string Reject(const Bytes& der, std::string& why) override {
    (void)why;
    if (std::find(rejected.begin(), rejected.end(), der) == rejected.end()) rejected.push_back(der);
    return "pki\\rejected\\test server [" + ostrel::bridge::crypto::ThumbprintText(der) + "].der";
  }
  std::string TrustedFolder() const override { return "pki\\trusted"; }
  std::int64_t NowUnix() const noexcept override { return now; }
  // The user moves the rejected certificates into the trusted folder.
  void TrustRejected() {
    trusted.insert(trusted.end(), rejected.begin(), rejected.end());
    rejected.clear();
  }
};

constexpr std::int64_t kCertificatesFrom = 1700000000;  // 2023-11-14
constexpr std::int64_t kSecondsPerDay = 86400;

ostrel::bridge::crypto::ApplicationCertificate MakeCertificate(const char* name, const char* uri) {
  ostrel::bridge::crypto::CertificateRequest request;
  request.CommonName = name;
  request.Organization = "test";
  request.ApplicationUri = uri;
  request.NotBeforeUnix = kCertificatesFrom;
  request.ValidDays = 365;
  ostrel::bridge::crypto::testing::FixedRandom random(std::string(name).size());
  ostrel::bridge::crypto::ApplicationCertificate made;
  EXPECT_EQ(ostrel::bridge::crypto::MakeApplicationCertificate(request, random, made),
            ostrel::bridge::crypto::CertificateFault::None);
  return made;
}

// Sign and SignAndEncrypt against the scripted server, whose endpoints are
// Basic256Sha256 SignAndEncrypt and None, with a certificate of its own
// (made once: an RSA key takes a while) and the bridge's in the PKI store.
class OpcUaSecurityTest : public OpcUaProtocolTest {
 protected:
  static void SetUpTestSuite() {
    serverCertificate_ = MakeCertificate("test server", "urn:test:server");
    bridgeCertificate_ = MakeCertificate("bridge", "urn:test:bridge");
  }
  void SetUp() override {
    store.now = kCertificatesFrom + kSecondsPerDay;
    store.own.Der = bridgeCertificate_.Der;
    store.own.Key = bridgeCertificate_.Key;
    store.own.ApplicationUri = "urn:test:bridge";
    store.own.Path = "pki\\own\\OstrelIn_bridge.der";
    transport.server.Certificate = serverCertificate_.Der;
    pki = &store;
  }
  static const Bytes& ServerDer() { return serverCertificate_.Der; }

  MemoryPki store;
  uaserver::ServerSecurity serverSecurity{
      *ostrel::bridge::crypto::FindSecurityPolicyByName("Basic256Sha256"), serverCertificate_};

 private:
  static ostrel::bridge::crypto::ApplicationCertificate serverCertificate_;
  static ostrel::bridge::crypto::ApplicationCertificate bridgeCertificate_;
};
ostrel::bridge::crypto::ApplicationCertificate OpcUaSecurityTest::serverCertificate_;
ostrel::bridge::crypto::ApplicationCertificate OpcUaSecurityTest::bridgeCertificate_;

// Without the PKI store, or without our certificate, a PLC that asks for
// security is refused in words before a byte is sent.
TEST_F(OpcUaSecurityTest, NoPkiStoreOrNoCertificateOfOursSendsNothing) {
  struct Case {
    bool WithStore, OwnFails;
    const char* Detail;
  };
  const Case cases[] = {
      {false, false, "Security=Sign needs the bridge's PKI folder, which this process has not set up: nothing is sent"},
      {true, true, "the bridge's certificate can be neither read nor made (the disk is full): nothing is sent"},
  };
  for (const Case& c : cases) {
    pki = c.WithStore ? &store : nullptr;
    store.ownFails = c.OwnFails;
    Configure({{"Namespace", "urn:test:plc"}, {"Security", "Sign"}});
    const bridge::CycleOutcome outcome = Cycle();
    ASSERT_EQ(outcome.Result, bridge::CycleOutcome::Kind::Failed);
    EXPECT_STREQ(outcome.Detail, c.Detail);
    EXPECT_TRUE(transport.server.HelloUrl.empty());
    EXPECT_TRUE(transport.server.Requests.empty());
  }
}

// The discovery connection (Hello, OpenSecureChannel with security None,
// GetEndpoints) and what ends it: an endpoint the server does not offer,
// a certificate the bridge does not trust (saved in rejected/, with what to
// move where: said in full once, briefly after), one it trusts but that is
// unsound (refused in words, not saved).
TEST_F(OpcUaSecurityTest, TheDiscoveryRefusesWhatItCannotTrustAndSaysWhatToMoveWhere) {
  Configure({{"Namespace", "urn:test:plc"}, {"Security", "Sign"}});
  bridge::CycleOutcome outcome = Cycle();
  ASSERT_EQ(outcome.Result, bridge::CycleOutcome::Kind::Failed);
  EXPECT_EQ(std::string(outcome.Detail),
            "the server offers no endpoint with Sign and a policy the bridge speaks (" +
                std::string(ostrel::bridge::crypto::FindSecurityPolicyByName("Aes256_Sha256_RsaPss")
                                    ->AsymmetricSignatureAvailable
                                ? "Aes256_Sha256_RsaPss, "
                                : "") +
                "Basic256Sha256, Aes128_Sha256_RsaOaep); it offers: Basic256Sha256 SignAndEncrypt, None");

  Configure({{"Namespace", "urn:test:plc"}, {"Security", "SignAndEncrypt"}});
  transport.server.Requests.clear();
  outcome = Cycle();
  ASSERT_EQ(outcome.Result, bridge::CycleOutcome::Kind::Failed);
  const std::string file = "pki\\rejected\\test server [" + ostrel::bridge::crypto::ThumbprintText(ServerDer()) + "].der";
  EXPECT_EQ(std::string(outcome.Detail),
            "the server's certificate is not trusted (the server's certificate is neither among the trusted "
            "certificates nor issued by one of them): move " + file + " into pki\\trusted to trust it");
  EXPECT_EQ(outcome.Failure, bridge::LinkFailure::Closed);
  ASSERT_EQ(store.rejected.size(), 1u);
  EXPECT_EQ(store.rejected[0], ServerDer());
  const std::vector<std::uint32_t> discovery = {ua::kOpenSecureChannelRequestId, ua::kGetEndpointsRequestId};
  EXPECT_EQ(ServicesAsked(), discovery) << "no session on a server not trusted";
  EXPECT_FALSE(protocol->EndpointKnown());
  outcome = Cycle();
  ASSERT_EQ(outcome.Result, bridge::CycleOutcome::Kind::Failed);
  EXPECT_EQ(std::string(outcome.Detail), "the server's certificate is still not trusted (" + file + ")");
  EXPECT_EQ(store.rejected.size(), 1u);

  // Trusted but out of its dates: refused, and nothing to move.
  store.TrustRejected();
  store.now = kCertificatesFrom + 400 * kSecondsPerDay;
  outcome = Cycle();
  ASSERT_EQ(outcome.Result, bridge::CycleOutcome::Kind::Failed);
  EXPECT_STREQ(outcome.Detail,
               "the server's certificate is not yet valid or has expired: the bridge does not connect to it");
  EXPECT_TRUE(store.rejected.empty());
}

// Trusted, the discovery connection ends as the bridge ends one on its own
// (CloseSecureChannel) and the secure one follows at once, in the same
// cycle, with no failure counted: the asymmetric OPN under the endpoint's
// policy, GetEndpoints over it, the session's signatures both ways, every
// node read; past three quarters of the token's lifetime a renewal with new
// keys, and no cycle lost.
TEST_F(OpcUaSecurityTest, ATrustedCertificateEndsTheDiscoveryAndTheSecureConnectionFollowsAtOnce) {
  store.trusted.push_back(ServerDer());
  transport.server.Secure = &serverSecurity;
  Configure({{"Namespace", "urn:test:plc"}, {"Security", "SignAndEncrypt"}, {"User", "op"}, {"Password", "secret"}});
  const bridge::CycleOutcome outcome = Cycle();
  ASSERT_EQ(outcome.Result, bridge::CycleOutcome::Kind::Complete) << outcome.Detail;
  EXPECT_TRUE(outcome.Connected);
  EXPECT_EQ(transport.opens, 2);
  EXPECT_EQ(handoff->Latest().Status.Failures, 0u);
  std::vector<std::uint32_t> want = {ua::kOpenSecureChannelRequestId, ua::kGetEndpointsRequestId,
                                     ua::kCloseSecureChannelRequestId};
  want.insert(want.end(), kHandshakeServices.begin(), kHandshakeServices.end());
  want.push_back(ua::kReadRequestId);
  EXPECT_EQ(ServicesAsked(), want);
  EXPECT_EQ(transport.server.ClientSignatures, std::vector<bool>{true}) << "ActivateSession signed with our key";
  ASSERT_EQ(transport.server.Tokens.size(), 1u);
  EXPECT_EQ(transport.server.Tokens[0].User, "op");
  ExpectAllNodes(6);
  EXPECT_TRUE(protocol->EndpointKnown());

  transport.now += 8000;
  ASSERT_EQ(Cycle().Result, bridge::CycleOutcome::Kind::Complete);
  ASSERT_EQ(transport.server.Opens.size(), 3u);
  EXPECT_EQ(transport.server.Opens[2], ua::SecurityTokenRequest::Renew);
  ASSERT_EQ(Cycle().Result, bridge::CycleOutcome::Kind::Complete) << "the new token's keys both ways";
  EXPECT_EQ(transport.opens, 2);

  // A new run keeps the endpoint: no discovery again.
  poller->BeginRun();
  transport.server.Requests.clear();
  ASSERT_EQ(Cycle().Result, bridge::CycleOutcome::Kind::Complete);
  EXPECT_EQ(transport.opens, 3);
  EXPECT_EQ(ServicesAsked().size(), kHandshakeServices.size() + 1);
}

// A server that has not trusted the bridge's certificate refuses it (an
// Error for its OPN, or a Bad result for CreateSession): the file to give
// its administrator is said in full once, briefly on the backoff's
// repeats, and the bridge connects as soon as it is trusted.
TEST_F(OpcUaSecurityTest, AServerThatRefusesOurCertificateIsToldOfOnceAndTriedWithTheBackoff) {
  struct Case {
    const char* Name;
    std::function<void(uaserver::Server&)> Refuse;
    std::string Full;
    const char* Brief;
  };
  const std::string thumbprint = ostrel::bridge::crypto::ThumbprintText(store.own.Der);
  const Case cases[] = {
      {"an Error for the OPN", [](uaserver::Server& s) { s.RefusesClientWith = ua::kBadSecurityChecksFailed; },
       "the server does not trust the bridge's certificate yet (BadSecurityChecksFailed): give its administrator the "
       "file pki\\own\\OstrelIn_bridge.der (thumbprint " + thumbprint + ") to trust",
       "the server still refuses the bridge's certificate (BadSecurityChecksFailed)"},
      {"CreateSession's Bad result",
       [](uaserver::Server& s) { s.Faults[ua::kCreateSessionRequestId] = ua::kBadCertificateUntrusted; },
       "the server does not trust the bridge's certificate yet (BadCertificateUntrusted): give its administrator the "
       "file pki\\own\\OstrelIn_bridge.der (thumbprint " + thumbprint + ") to trust",
       nullptr},
      {"a certificate out of its dates", [](uaserver::Server& s) { s.RefusesClientWith = ua::kBadCertificateTimeInvalid; },
       "the server refuses the bridge's certificate pki\\own\\OstrelIn_bridge.der (thumbprint " + thumbprint +
           ") (BadCertificateTimeInvalid)",
       "the server still refuses the bridge's certificate (BadCertificateTimeInvalid)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    transport.server = uaserver::Server();
    transport.server.Certificate = ServerDer();
    transport.server.Secure = &serverSecurity;
    transport.server.EndpointMode = ua::MessageSecurityMode::Sign;
    c.Refuse(transport.server);
    store.trusted = {ServerDer()};
    Configure({{"Namespace", "urn:test:plc"}, {"Security", "Sign"}, {"SecurityPolicy", "Basic256Sha256"}});
    bridge::CycleOutcome outcome = Cycle();
    ASSERT_EQ(outcome.Result, bridge::CycleOutcome::Kind::Failed);
    EXPECT_EQ(std::string(outcome.Detail), c.Full);
    EXPECT_EQ(outcome.Failure, bridge::LinkFailure::Closed);
    EXPECT_GT(poller->RetryAt(), transport.now) << "retried with the backoff";
    // (A fault for a service is answered once only.)
    if (c.Brief != nullptr) {
      outcome = Cycle();
      ASSERT_EQ(outcome.Result, bridge::CycleOutcome::Kind::Failed);
      EXPECT_STREQ(outcome.Detail, c.Brief);
    }
    transport.server.RefusesClientWith = 0;
    outcome = Cycle();
    ASSERT_EQ(outcome.Result, bridge::CycleOutcome::Kind::Complete) << outcome.Detail;
    ExpectAllNodes(6);
  }
}

// Over the secure channel the endpoint must give the certificate the
// discovery trusted; another ends the handshake, and the next connection
// discovers the endpoint anew.
TEST_F(OpcUaSecurityTest, AnotherCertificateOverTheSecureChannelSendsTheNextConnectionBackToDiscovery) {
  store.trusted.push_back(ServerDer());
  transport.server.Secure = &serverSecurity;
  transport.server.SecureEndpointCertificate = store.own.Der;
  Configure({{"Namespace", "urn:test:plc"}, {"Security", "SignAndEncrypt"}});
  bridge::CycleOutcome outcome = Cycle();
  ASSERT_EQ(outcome.Result, bridge::CycleOutcome::Kind::Failed);
  EXPECT_STREQ(outcome.Detail, "the server's certificate over the secure channel is not the one it gave before it: the "
                               "next connection discovers its endpoint anew");
  transport.server.SecureEndpointCertificate.clear();
  transport.server.Requests.clear();
  outcome = Cycle();
  ASSERT_EQ(outcome.Result, bridge::CycleOutcome::Kind::Complete) << outcome.Detail;
  const std::vector<std::uint32_t> asked = ServicesAsked();
  ASSERT_GE(asked.size(), 3u);
  EXPECT_EQ(asked[2], ua::kCloseSecureChannelRequestId) << "a discovery first";
}

// The security keys as a section gives them: what is taken, what the
// settings' line says, and the values that leave the PLC unconnected
// rather than guess at less security than meant.
TEST(OpcUaSettings, SecurityKeysAreTakenOrLeaveThePlcUnconnected) {
  struct Case {
    Keys Given;
    ua::SecuritySetting Security;
    const char* Policy;     // null: Auto (or none)
    const char* Described;  // the line's end, from " Security="
    const char* Rejected;   // null: none
    const char* Why;        // null: its areas are taken
  };
  const Case cases[] = {
      {{}, ua::SecuritySetting::None, nullptr, " Security=None", nullptr, nullptr},
      {{{"Security", "none"}}, ua::SecuritySetting::None, nullptr, " Security=None", nullptr, nullptr},
      {{{"Security", "SignAndEncrypt"}}, ua::SecuritySetting::SignAndEncrypt, nullptr,
       " Security=SignAndEncrypt SecurityPolicy=Auto", nullptr, nullptr},
      {{{"Security", "sign"}, {"SecurityPolicy", "aes128_sha256_rsaoaep"}}, ua::SecuritySetting::Sign,
       "Aes128_Sha256_RsaOaep", " Security=Sign SecurityPolicy=Aes128_Sha256_RsaOaep", nullptr, nullptr},
      {{{"Security", "SignAndEncrypt"}, {"SecurityPolicy", "Auto"}}, ua::SecuritySetting::SignAndEncrypt, nullptr,
       " Security=SignAndEncrypt SecurityPolicy=Auto", nullptr, nullptr},
      {{{"Security", "Encrypt"}}, ua::SecuritySetting::NotOffered, nullptr, " Security=Encrypt (not offered)",
       "Security=Encrypt -> no connection: Security is None, Sign or SignAndEncrypt",
       "Security=Encrypt is none of None, Sign and SignAndEncrypt"},
      {{{"Security", "SignAndEncrypt"}, {"SecurityPolicy", "Basic256"}}, ua::SecuritySetting::SignAndEncrypt, nullptr,
       " Security=SignAndEncrypt SecurityPolicy=Basic256 (not offered)",
       "SecurityPolicy=Basic256 -> no connection: SecurityPolicy is Auto or one of Aes256_Sha256_RsaPss, "
       "Basic256Sha256, Aes128_Sha256_RsaOaep",
       "SecurityPolicy=Basic256 is neither Auto nor one of Aes256_Sha256_RsaPss, Basic256Sha256, Aes128_Sha256_RsaOaep"},
      {{{"SecurityPolicy", "Basic256Sha256"}}, ua::SecuritySetting::None, nullptr, " Security=None",
       "SecurityPolicy=Basic256Sha256 -> none: not used with Security=None", nullptr},
  };
  PatternRandom random;
  for (const Case& c : cases) {
    Keys given = c.Given;
    given["Port"] = "4841";
    SCOPED_TRACE(c.Described);
    ua::OpcUaProtocol protocol(random);
    MapKeys keys(given);
    protocol.ReadPlcKeys(keys);
    EXPECT_EQ(protocol.Settings().Security, c.Security);
    EXPECT_STREQ(protocol.Settings().Policy != nullptr ? protocol.Settings().Policy->Name : nullptr, c.Policy);
    const std::string described = protocol.Describe();
    EXPECT_EQ(described.substr(described.find(" Security=")), c.Described);
    ASSERT_EQ(keys.rejected.size(), c.Rejected != nullptr ? 1u : 0u);
    if (c.Rejected != nullptr) {
      EXPECT_EQ(keys.rejected[0], c.Rejected);
    }
    MapKeys area({{"ImageOffset", "0"}, {"Node1", "Int ns=1;i=1"}});
    bridge::AreaPlacement placement;
    std::string why;
    EXPECT_EQ(protocol.AddArea(area, placement, why), c.Why == nullptr) << why;
    if (c.Why == nullptr) continue;
    EXPECT_EQ(why, c.Why);
    std::uint8_t frame[64];
    EXPECT_EQ(protocol.EncodeHandshake(ua::kHelloStep, frame), 0u) << "not a byte under less security than asked";
    EXPECT_EQ(std::string(protocol.TakeDiagnosis()), std::string(c.Why) + ": nothing is sent");
  }
}

TEST(OpcUaSettings, ThePasswordIsNeverShown) {
  PatternRandom random;
  ua::OpcUaProtocol protocol(random);
  MapKeys keys({{"User", "op"}, {"Password", "hunter2"}, {"Port", "4841"}});
  protocol.ReadPlcKeys(keys);
  EXPECT_EQ(protocol.Url(), "opc.tcp://127.0.0.1:4841");
  const std::string described = protocol.Describe();
  EXPECT_EQ(described.find("hunter2"), std::string::npos) << described;

  // Equal passwords describe alike, another password differently.
  const auto describe = [&random](const char* password) {
    ua::OpcUaProtocol other(random);
    MapKeys keys({{"User", "op"}, {"Password", password}});
    other.ReadPlcKeys(keys);
    return other.Describe();
  };
  EXPECT_EQ(describe("hunter2"), describe("hunter2"));
  EXPECT_NE(describe("hunter2"), describe("hunter3"));
  EXPECT_NE(describe("hunter2").find("Password=set (#"), std::string::npos);
}

}  // namespace
