// What blockhost cert and the PKI folder's rejected names read of a
// certificate: subject, ApplicationUri and dates, of certificates made by
// Python's cryptography (tests/crypto/make_test_certificates.py) and by our
// own writer, and of bytes that are no certificate.
#include "certificate_facts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "certificate_writer.h"
#include "crypto_test_random.h"

namespace ostrel::bridge::crypto {
namespace {
using Bytes = std::vector<std::uint8_t>;

constexpr std::int64_t k2026 = 1767225600;  // 2026-01-01 00:00:00 UTC
constexpr std::int64_t kDay = 86400;

Bytes Fixture(const std::string& name) {
  std::ifstream file(std::string(OSTREL_SOURCE_DIR) + "/tests/crypto/fixtures/" + name, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

TEST(CertificateFacts, OfCertificatesOthersMade) {
  const struct {
    const char* File;
    const char* Name;
    bool Uri;
  } cases[] = {
      {"rsa2048.der", "rsa2048", true},
      {"rsa1016.der", "rsa1016", false},  // a key too weak to trust shows its name and dates
      {"ec256.der", "ec256", true},       // and one that is no RSA key all of it
  };
  for (const auto& c : cases) {
    CertificateFacts facts;
    ASSERT_TRUE(ReadCertificateFacts(Fixture(c.File), facts)) << c.File;
    EXPECT_EQ(facts.CommonName, c.Name);
    EXPECT_EQ(facts.Organization, "");
    EXPECT_EQ(facts.ApplicationUri, c.Uri ? std::string("urn:ostrel:test:") + c.Name : "");
    EXPECT_EQ(facts.NotBeforeUnix, k2026);
    EXPECT_EQ(facts.NotAfterUnix, k2026 + 3650 * kDay);
  }
}

TEST(CertificateFacts, OfOurOwnCertificate) {
  CertificateRequest request;
  request.CommonName = "OstrelIn bridge@HOST";
  request.Organization = "OstrelIn";
  request.ApplicationUri = "urn:HOST:OstrelIn:bridge";
  request.DnsNames = {"HOST"};
  request.NotBeforeUnix = k2026 + 3723;
  request.ValidDays = 7305;
  testing::FixedRandom random;
  ApplicationCertificate certificate;
  ASSERT_EQ(MakeApplicationCertificate(request, random, certificate), CertificateFault::None);
  CertificateFacts facts;
  ASSERT_TRUE(ReadCertificateFacts(certificate.Der, facts));
  EXPECT_EQ(facts.CommonName, request.CommonName);
  EXPECT_EQ(facts.Organization, request.Organization);
  EXPECT_EQ(facts.ApplicationUri, request.ApplicationUri);
  EXPECT_EQ(UtcTimeText(facts.NotBeforeUnix), "2026-01-01 01:02:03 UTC");
  EXPECT_EQ(facts.NotAfterUnix, request.NotBeforeUnix + 7305 * kDay);
}

TEST(CertificateFacts, NoneOfWhatIsNoCertificate) {
  const Bytes whole = Fixture("rsa2048.der");
  for (const Bytes& bytes : {Bytes(), Bytes(whole.begin(), whole.end() - 1), Bytes(100, 0x30), Fixture("rsa2048.key.der")}) {
    CertificateFacts facts;
    facts.CommonName = "stale";
    EXPECT_FALSE(ReadCertificateFacts(bytes, facts)) << bytes.size();
    EXPECT_EQ(facts.CommonName, "");
  }
}

TEST(CertificateFacts, TimesAsText) {
  const struct {
    std::int64_t Unix;
    const char* Text;
  } cases[] = {
      {0, "1970-01-01 00:00:00 UTC"},
      {951782400 + 86399, "2000-02-29 23:59:59 UTC"},
      {2524608000, "2050-01-01 00:00:00 UTC"},
      {-1, "1969-12-31 23:59:59 UTC"},
  };
  for (const auto& c : cases) EXPECT_EQ(UtcTimeText(c.Unix), c.Text) << c.Unix;
}

}  // namespace
}  // namespace ostrel::bridge::crypto
