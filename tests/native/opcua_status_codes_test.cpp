// The StatusCodes a user may read in the log, by the numbers servers send
// (as node-opcua's table has them): a wrong constant names a code wrongly.
#include <gtest/gtest.h>

#include <cstdint>

#include "status_codes.h"

namespace ua = ostrel::bridge::opcua;

namespace {

TEST(OpcUaStatusCodes, NamesTheCodesServersSend) {
  struct Case {
    std::uint32_t sent;
    const char* name;
  };
  const Case cases[] = {
      {0x80340000, "BadNodeIdUnknown"},
      {0x80330000, "BadNodeIdInvalid"},
      {0x801F0000, "BadUserAccessDenied"},
      {0x803A0000, "BadNotReadable"},
      {0x80740000, "BadTypeMismatch"},
      {0x80100000, "BadTooManyOperations"},
      {0x80250000, "BadSessionIdInvalid"},
      {0x80260000, "BadSessionClosed"},
      {0x80220000, "BadSecureChannelIdInvalid"},
      {0x800A0000, "BadTimeout"},
      {0x80200000, "BadIdentityTokenInvalid"},
      {0x80210000, "BadIdentityTokenRejected"},
      {0x80830000, "BadTcpEndpointUrlInvalid"},
      {0x80130000, "BadSecurityChecksFailed"},
      {0x801A0000, "BadCertificateUntrusted"},
      {0x80B90000, "BadResponseTooLarge"},
      {0x80320000, "BadWaitingForInitialData"},
      {0x80270000, "BadSessionNotActivated"},
      {0x80550000, "BadSecurityPolicyRejected"},
      {0x80860000, "BadSecureChannelClosed"},
      {0x808D0000, "BadOutOfService"},
      {0x808A0000, "BadNotConnected"},
      {0x810E0000, "BadLicenseExpired"},
      {0x81100000, "BadLicenseNotAvailable"},
      {0x80570000, "BadUserSignatureInvalid"},
      {0x80170000, "BadCertificateUriInvalid"},
      {0x803A0400, "BadNotReadable"},  // the low bits are flags
  };
  for (const Case& c : cases) EXPECT_STREQ(ua::StatusCodeName(c.sent), c.name) << std::hex << c.sent;
  EXPECT_EQ(ua::StatusCodeWord(0x80340000), 0x8034);
  EXPECT_EQ(ua::DescribeStatusCode(0x80AA0000), "Bad 0x80AA0000");
}

}  // namespace
