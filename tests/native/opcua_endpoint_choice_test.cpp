// Which endpoint of a server's GetEndpoints the bridge connects to, for the
// security a section asks: the mode and policy asked, Auto the strongest the
// bridge can sign with, the endpoint URL asked before another host name,
// and none at all said with what the server offers instead.
#include "endpoint_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ua_tcp.h"

namespace ua = ostrel::bridge::opcua;
namespace crypto = ostrel::bridge::crypto;

namespace {

constexpr const char* kUrl = "opc.tcp://plc:4840";
constexpr const char* kOtherUrl = "opc.tcp://plc.local:4840";

using Mode = ua::MessageSecurityMode;

ua::EndpointDescription Endpoint(Mode mode, const char* policyName, const char* url = kUrl) {
  ua::EndpointDescription endpoint;
  endpoint.EndpointUrl = url;
  endpoint.SecurityMode = mode;
  const crypto::SecurityPolicy* policy = crypto::FindSecurityPolicyByName(policyName);
  endpoint.SecurityPolicyUri = policy != nullptr ? policy->Uri : ua::kSecurityPolicyNoneUri;
  return endpoint;
}

const crypto::SecurityPolicy* Policy(const char* name) { return crypto::FindSecurityPolicyByName(name); }


TEST(EndpointChoice, TheModeAndPolicyAskedAutoTheStrongestTheUrlAskedFirst) {
  const std::vector<ua::EndpointDescription> offered = {
      Endpoint(Mode::None, "None"),
      Endpoint(Mode::Sign, "Aes128_Sha256_RsaOaep"),
      Endpoint(Mode::SignAndEncrypt, "Aes128_Sha256_RsaOaep"),
      Endpoint(Mode::SignAndEncrypt, "Basic256Sha256", kOtherUrl),
      Endpoint(Mode::SignAndEncrypt, "Basic256Sha256"),
      Endpoint(Mode::SignAndEncrypt, "Aes256_Sha256_RsaPss"),
  };
  struct Case {
    Mode Asked;
    const char* PolicyAsked;  // null: Auto
    std::size_t Chosen;
  };
  const bool pss = Policy("Aes256_Sha256_RsaPss")->AsymmetricSignatureAvailable;
  const Case cases[] = {
      {Mode::None, nullptr, 0},
      {Mode::Sign, nullptr, 1},
      {Mode::Sign, "Aes128_Sha256_RsaOaep", 1},
      {Mode::SignAndEncrypt, "Aes128_Sha256_RsaOaep", 2},
      {Mode::SignAndEncrypt, "Basic256Sha256", 4},
      {Mode::SignAndEncrypt, nullptr, pss ? 5u : 4u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(ua::SecurityModeName(c.Asked)) + " " + (c.PolicyAsked ? c.PolicyAsked : "Auto"));
    const ua::EndpointChoice choice =
        ua::ChooseEndpoint(offered, {c.Asked, c.PolicyAsked ? Policy(c.PolicyAsked) : nullptr}, kUrl);
    ASSERT_EQ(choice.Endpoint, &offered[c.Chosen]) << choice.Why;
    EXPECT_TRUE(choice.Why.empty());
    if (c.Asked == Mode::None) {
      EXPECT_EQ(choice.Policy, nullptr);
    } else {
      EXPECT_EQ(choice.Policy->Uri, offered[c.Chosen].SecurityPolicyUri);
    }
  }
  // Listed only under another host name, the endpoint is still taken.
  const std::vector<ua::EndpointDescription> elsewhere = {Endpoint(Mode::Sign, "Basic256Sha256", kOtherUrl)};
  EXPECT_EQ(ua::ChooseEndpoint(elsewhere, {Mode::Sign, nullptr}, kUrl).Endpoint, &elsewhere[0]);
}

TEST(EndpointChoice, NoneThatFitsIsSaidWithWhatTheServerOffers) {
  const std::vector<ua::EndpointDescription> offered = {
      Endpoint(Mode::None, "None"), Endpoint(Mode::Sign, "Basic256Sha256"),
      Endpoint(Mode::Sign, "Basic256Sha256", kOtherUrl), Endpoint(Mode::SignAndEncrypt, "Aes128_Sha256_RsaOaep")};
  const std::string offers = "None, Basic256Sha256 Sign, Aes128_Sha256_RsaOaep SignAndEncrypt";
  struct Case {
    std::vector<ua::EndpointDescription> Offered;
    Mode Asked;
    const char* PolicyAsked;
    std::string Why;
  };
  const Case cases[] = {
      {offered, Mode::SignAndEncrypt, "Basic256Sha256",
       "the server offers no endpoint with SignAndEncrypt and Basic256Sha256; it offers: " + offers},
      {{offered[0]}, Mode::Sign, nullptr,
       std::string("the server offers no endpoint with Sign and a policy the bridge speaks (") +
           (Policy("Aes256_Sha256_RsaPss")->AsymmetricSignatureAvailable ? "Aes256_Sha256_RsaPss, " : "") +
           "Basic256Sha256, Aes128_Sha256_RsaOaep); it offers: None"},
      {{offered[1]}, Mode::None, nullptr,
       "the server offers no endpoint with security None (it offers: Basic256Sha256 Sign)"},
      {{}, Mode::SignAndEncrypt, "Aes128_Sha256_RsaOaep",
       "the server offers no endpoint with SignAndEncrypt and Aes128_Sha256_RsaOaep; it offers: none at all"},
  };
  for (const Case& c : cases) {
    const ua::EndpointChoice choice =
        ua::ChooseEndpoint(c.Offered, {c.Asked, c.PolicyAsked ? Policy(c.PolicyAsked) : nullptr}, kUrl);
    EXPECT_EQ(choice.Endpoint, nullptr);
    EXPECT_EQ(choice.Why, c.Why);
  }
}

// A policy whose signatures no library here makes is never chosen, even
// when asked by name, so that no channel is opened it cannot sign (a build
// without RSA-PSS, as the table's flag says).
TEST(EndpointChoice, APolicyTheBridgeCannotSignWithIsRefusedInWords) {
  crypto::SecurityPolicy unsigned_ = *Policy("Aes256_Sha256_RsaPss");
  unsigned_.AsymmetricSignatureAvailable = false;
  const std::vector<ua::EndpointDescription> offered = {Endpoint(Mode::SignAndEncrypt, "Aes256_Sha256_RsaPss")};
  const ua::EndpointChoice asked = ua::ChooseEndpoint(offered, {Mode::SignAndEncrypt, &unsigned_}, kUrl);
  EXPECT_EQ(asked.Endpoint, nullptr);
  EXPECT_EQ(asked.Why, "SecurityPolicy=Aes256_Sha256_RsaPss needs signatures this build of the bridge cannot make "
                       "(RSA-PSS)");
}

}  // namespace
