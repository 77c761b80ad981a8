// The service messages of a reading client: requests as their bytes go out
// (checked field by field against the services' layouts), and responses
// decoded only when they answer the request (type, handle, result count),
// with a ServiceFault or a Bad service result kept for the reaction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "status_codes.h"
#include "ua_binary.h"
#include "ua_services.h"
#include "ua_tcp.h"

namespace ua = ostrel::bridge::opcua;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::uint32_t kHandle = 0x11223344;

ua::RequestHeader HeaderWith(std::uint32_t handle) {
  ua::RequestHeader header;
  header.AuthenticationToken = ua::NodeId::Number(1, 0xABCD);
  header.Timestamp = 0x0102030405060708;
  header.RequestHandle = handle;
  header.TimeoutHint = 5000;
  return header;
}

// Encoding id 631 (four-byte form), token ns=1;i=0xABCD, timestamp, handle,
// no diagnostics, null audit id, timeout hint 5000, no additional header.
const Bytes kReadRequestHead = {0x01, 0x00, 0x77, 0x02, 0x01, 0x01, 0xCD, 0xAB, 0x08, 0x07, 0x06, 0x05, 0x04,
                                0x03, 0x02, 0x01, 0x44, 0x33, 0x22, 0x11, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF,
                                0xFF, 0xFF, 0x88, 0x13, 0x00, 0x00, 0x00, 0x00, 0x00};

TEST(ReadRequest, AsksForTheValueAttributeWithoutTimestamps) {
  ua::NodeId speed;
  speed.Namespace = 3;
  speed.Type = ua::IdType::String;
  speed.Text = "S";
  const ua::NodeId nodes[] = {ua::NodeId::Number(2, 1001), speed};
  const Bytes body = ua::EncodeReadRequest(HeaderWith(kHandle), nodes, 2);
  Bytes expected = kReadRequestHead;
  expected.insert(expected.end(), {0, 0, 0, 0, 0, 0, 0, 0,  // max age 0
                                   3, 0, 0, 0,              // timestamps: neither
                                   2, 0, 0, 0,              // two nodes
                                   0x01, 0x02, 0xE9, 0x03, 13, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF,
                                   0xFF, 0xFF,  // ns=2;i=1001, Value, no range, default encoding
                                   0x03, 0x03, 0x00, 1, 0, 0, 0, 'S', 13, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0,
                                   0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(body, expected);
}

TEST(OpenSecureChannel, RequestAndResponse) {
  const Bytes request =
      ua::EncodeOpenSecureChannelRequest(ua::RequestHeader(), ua::SecurityTokenRequest::Issue, 600000);
  // Encoding id 446, a header with a null token, then version, Issue, None, an empty nonce, the lifetime.
  EXPECT_EQ(Bytes(request.begin(), request.begin() + 4), (Bytes{0x01, 0x00, 0xBE, 0x01}));
  EXPECT_EQ(Bytes(request.end() - 20, request.end()),
            (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0x27, 0x09, 0x00}));

  Bytes response;
  ua::UaWriter writer(response);
  ua::WriteResponseStart(writer, ua::kOpenSecureChannelResponseId, {1, 0, 0});
  writer.WriteUInt32(0);
  writer.WriteUInt32(42);     // channel
  writer.WriteUInt32(7);      // token
  writer.WriteDateTime(99);   // created
  writer.WriteUInt32(60000);  // revised lifetime
  writer.WriteBytes(std::string());
  ua::OpenSecureChannelResponse decoded;
  ASSERT_EQ(ua::DecodeOpenSecureChannelResponse(response.data(), response.size(), 0, decoded), ua::ResponseFault::None);
  EXPECT_EQ(decoded.ChannelId, 42u);
  EXPECT_EQ(decoded.TokenId, 7u);
  EXPECT_EQ(decoded.RevisedLifetimeMs, 60000u);
  for (std::size_t cut = 0; cut < response.size(); ++cut)
    EXPECT_EQ(ua::DecodeOpenSecureChannelResponse(response.data(), cut, 0, decoded), ua::ResponseFault::Malformed);
}

void WriteEndpoint(ua::UaWriter& writer, const std::string& url, std::int32_t mode, const std::string& policyId) {
  writer.WriteString(url);
  writer.WriteString("urn:server");  // application: uri, product, name, type, gateway, profile, urls
  writer.WriteBytes(std::nullopt);
  ua::WriteLocalizedText(writer, {std::nullopt, std::string("Server")});
  writer.WriteInt32(0);
  writer.WriteBytes(std::nullopt);
  writer.WriteBytes(std::nullopt);
  writer.WriteInt32(1);
  writer.WriteString(url);
  writer.WriteBytes(std::string("CERT"));
  writer.WriteInt32(mode);
  writer.WriteString(mode == 1 ? ua::kSecurityPolicyNoneUri
                               : "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256");
  writer.WriteInt32(2);  // tokens: anonymous, user name
  writer.WriteString(policyId);
  writer.WriteInt32(0);
  for (int i = 0; i < 3; ++i) writer.WriteBytes(std::nullopt);
  writer.WriteString("username_basic256");
  writer.WriteInt32(1);
  writer.WriteBytes(std::nullopt);
  writer.WriteBytes(std::nullopt);
  writer.WriteString("http://opcfoundation.org/UA/SecurityPolicy#Basic256");
  writer.WriteString("http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary");
  writer.WriteByte(static_cast<std::uint8_t>(mode));
}

TEST(CloseSecureChannel, IsTheRequestHeaderAlone) {
  const Bytes body = ua::EncodeCloseSecureChannelRequest(HeaderWith(kHandle));
  Bytes expected = kReadRequestHead;
  expected[2] = 0xC4;  // 452 instead of 631
  expected[3] = 0x01;
  EXPECT_EQ(body, expected);
}

TEST(GetEndpoints, FindsEachEndpointsSecurityAndTokenPolicies) {
  const Bytes request = ua::EncodeGetEndpointsRequest(HeaderWith(1), "opc.tcp://h:4840");
  EXPECT_EQ(Bytes(request.begin(), request.begin() + 4), (Bytes{0x01, 0x00, 0xAC, 0x01}));

  Bytes response;
  ua::UaWriter writer(response);
  ua::WriteResponseStart(writer, ua::kGetEndpointsResponseId, {0, 1, 0});
  writer.WriteInt32(2);
  WriteEndpoint(writer, "opc.tcp://h:4840", 1, "anonymous_none");
  WriteEndpoint(writer, "opc.tcp://h:4840", 3, "anonymous_secure");
  ua::GetEndpointsResponse decoded;
  ASSERT_EQ(ua::DecodeGetEndpointsResponse(response.data(), response.size(), 1, decoded), ua::ResponseFault::None);
  ASSERT_EQ(decoded.Endpoints.size(), 2u);
  EXPECT_EQ(decoded.Endpoints[0].SecurityMode, ua::MessageSecurityMode::None);
  EXPECT_EQ(decoded.Endpoints[0].SecurityPolicyUri, ua::kSecurityPolicyNoneUri);
  ASSERT_EQ(decoded.Endpoints[0].UserTokens.size(), 2u);
  EXPECT_EQ(decoded.Endpoints[0].UserTokens[0].PolicyId, "anonymous_none");
  EXPECT_EQ(decoded.Endpoints[0].UserTokens[1].TokenType, ua::UserTokenType::UserName);
  EXPECT_EQ(decoded.Endpoints[0].UserTokens[1].SecurityPolicyUri,
            "http://opcfoundation.org/UA/SecurityPolicy#Basic256");
  EXPECT_EQ(decoded.Endpoints[1].UserTokens[0].PolicyId, "anonymous_secure");
  EXPECT_EQ(decoded.Endpoints[1].SecurityLevel, 3);
  for (std::size_t cut = 0; cut < response.size(); ++cut)
    EXPECT_EQ(ua::DecodeGetEndpointsResponse(response.data(), cut, 1, decoded), ua::ResponseFault::Malformed);
}

TEST(Session, CreateAndActivateAnonymously) {
  ua::CreateSessionParameters parameters;
  parameters.ApplicationUri = "urn:ostrel:bridge";
  parameters.ApplicationName = "Ostrel bridge";
  parameters.EndpointUrl = "opc.tcp://h:4840";
  parameters.SessionName = "PLC1";
  parameters.RequestedTimeoutMs = 60000;
  const Bytes create = ua::EncodeCreateSessionRequest(HeaderWith(2), parameters);
  EXPECT_EQ(Bytes(create.begin(), create.begin() + 4), (Bytes{0x01, 0x00, 0xCD, 0x01}));
  // Ends with the timeout as a Double (60000) and no limit on the response size.
  EXPECT_EQ(Bytes(create.end() - 12, create.end()), (Bytes{0, 0, 0, 0, 0, 0x4C, 0xED, 0x40, 0, 0, 0, 0}));

  Bytes response;
  ua::UaWriter writer(response);
  ua::WriteResponseStart(writer, ua::kCreateSessionResponseId, {0, 2, 0});
  ua::WriteNodeId(writer, ua::NodeId::Number(1, 500));
  ua::NodeId token;
  token.Namespace = 1;
  token.Type = ua::IdType::Opaque;
  token.Text = "secret";
  ua::WriteNodeId(writer, token);
  writer.WriteDouble(30000);
  writer.WriteBytes(std::string(32, 'n'));
  writer.WriteBytes(std::string("CERT"));
  writer.WriteInt32(1);
  WriteEndpoint(writer, "opc.tcp://h:4840", 1, "anonymous");
  writer.WriteInt32(-1);  // no software certificates
  writer.WriteBytes(std::nullopt);
  writer.WriteBytes(std::nullopt);
  writer.WriteUInt32(65536);
  ua::CreateSessionResponse session;
  ASSERT_EQ(ua::DecodeCreateSessionResponse(response.data(), response.size(), 2, session), ua::ResponseFault::None);
  EXPECT_EQ(session.AuthenticationToken, token);
  EXPECT_EQ(session.RevisedTimeoutMs, 30000);
  EXPECT_EQ(session.MaxRequestMessageSize, 65536u);
  ASSERT_EQ(session.Endpoints.size(), 1u);

  const Bytes activate = ua::EncodeActivateSessionAnonymous(HeaderWith(3), "anonymous");
  // The identity token: an ExtensionObject of type 321, a binary body of 13 bytes (the policy id).
  const Bytes token_part = {0x01, 0x00, 0x41, 0x01, 0x01, 0x0D, 0, 0, 0, 0x09, 0, 0, 0,
                            'a',  'n',  'o',  'n',  'y',  'm',  'o', 'u', 's'};
  const auto found = std::search(activate.begin(), activate.end(), token_part.begin(), token_part.end());
  EXPECT_NE(found, activate.end());
  EXPECT_EQ(activate.end() - found, static_cast<std::ptrdiff_t>(token_part.size() + 8));

  Bytes activated;
  ua::UaWriter activatedWriter(activated);
  ua::WriteResponseStart(activatedWriter, ua::kActivateSessionResponseId, {0, 3, 0});
  activatedWriter.WriteBytes(std::string(32, 'm'));
  activatedWriter.WriteInt32(0);
  activatedWriter.WriteInt32(-1);
  ua::ActivateSessionResponse decoded;
  EXPECT_EQ(ua::DecodeActivateSessionResponse(activated.data(), activated.size(), 3, decoded), ua::ResponseFault::None);
}

Bytes ReadResponseWith(std::uint32_t handle, std::uint32_t result, const std::vector<ua::DataValue>& values,
                       std::int32_t declaredCount) {
  Bytes body;
  ua::UaWriter writer(body);
  ua::WriteResponseStart(writer, ua::kReadResponseId, {0, handle, result});
  writer.WriteInt32(declaredCount);
  for (const ua::DataValue& value : values) ua::WriteDataValue(writer, value);
  writer.WriteInt32(1);  // one diagnostic info, stepped over
  writer.WriteByte(ua::kDiagnosticAdditionalInfoBit);
  writer.WriteString("more");
  return body;
}

std::vector<ua::DataValue> TwoResults() {
  ua::DataValue speed;
  speed.Value = ua::Variant();
  speed.Value->Type = ua::BuiltinType::Float;
  speed.Value->Elements.resize(1);
  speed.Value->Elements[0].Real = 12.5;
  ua::DataValue missing;
  missing.Status = ua::kBadNodeIdUnknown;
  return {speed, missing};
}

TEST(ReadResponse, ResultsMatchTheNodesAskedFor) {
  const Bytes body = ReadResponseWith(kHandle, 0, TwoResults(), 2);
  ua::ReadResponse response;
  ASSERT_EQ(ua::DecodeReadResponse(body.data(), body.size(), kHandle, 2, response), ua::ResponseFault::None);
  ASSERT_EQ(response.Results.size(), 2u);
  EXPECT_EQ(response.Results[0].Value->Elements[0].Real, 12.5);
  EXPECT_EQ(response.Results[1].StatusOrGood(), ua::kBadNodeIdUnknown);
  for (std::size_t cut = 0; cut < body.size(); ++cut)
    EXPECT_EQ(ua::DecodeReadResponse(body.data(), cut, kHandle, 2, response), ua::ResponseFault::Malformed) << cut;
}

TEST(ReadResponse, RefusesWhatDoesNotAnswerTheRequest) {
  const struct {
    const char* What;
    Bytes Body;
    ua::ResponseFault Fault;
    std::uint32_t Result;
  } cases[] = {
      {"another request's handle", ReadResponseWith(kHandle + 1, 0, TwoResults(), 2), ua::ResponseFault::Handle, 0},
      {"fewer results", ReadResponseWith(kHandle, 0, {TwoResults()[0]}, 1), ua::ResponseFault::Count, 0},
      {"no results", ReadResponseWith(kHandle, 0, {}, -1), ua::ResponseFault::Count, 0},
      {"a Bad service result", ReadResponseWith(kHandle, ua::kBadTooManyOperations, {}, 0),
       ua::ResponseFault::BadResult, ua::kBadTooManyOperations},
      {"a count past the end", ReadResponseWith(kHandle, 0, TwoResults(), 0x7FFFFFFF), ua::ResponseFault::Malformed,
       0},
      {"a negative count", ReadResponseWith(kHandle, 0, TwoResults(), -2), ua::ResponseFault::Malformed, 0},
  };
  for (const auto& c : cases) {
    ua::ReadResponse response;
    EXPECT_EQ(ua::DecodeReadResponse(c.Body.data(), c.Body.size(), kHandle, 2, response), c.Fault) << c.What;
    EXPECT_EQ(response.Header.ServiceResult, c.Result) << c.What;
  }
  // A ServiceFault keeps its result: the session is gone.
  Bytes fault;
  ua::UaWriter writer(fault);
  ua::WriteResponseStart(writer, ua::kServiceFaultId, {0, kHandle, ua::kBadSessionIdInvalid});
  ua::ReadResponse response;
  EXPECT_EQ(ua::DecodeReadResponse(fault.data(), fault.size(), kHandle, 2, response), ua::ResponseFault::ServiceFault);
  EXPECT_EQ(ua::DescribeStatusCode(response.Header.ServiceResult), "BadSessionIdInvalid");
  // Another service's response.
  const Bytes other = ReadResponseWith(kHandle, 0, TwoResults(), 2);
  Bytes wrong = other;
  wrong[2] = 0x79;  // 633 instead of 634
  EXPECT_EQ(ua::DecodeReadResponse(wrong.data(), wrong.size(), kHandle, 2, response), ua::ResponseFault::WrongType);
  // Bytes behind the response.
  Bytes longer = other;
  longer.push_back(0);
  EXPECT_EQ(ua::DecodeReadResponse(longer.data(), longer.size(), kHandle, 2, response), ua::ResponseFault::Malformed);
}

}  // namespace
