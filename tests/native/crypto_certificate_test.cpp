// Our application instance certificate: the X.509 times written, the
// requests refused, and the certificate we write passing the trust check
// that a server's gets (BearSSL decodes it), with its dates, key and URI.
// Python's cryptography parses it too (tests/crypto/check_crypto.py).
#include <gtest/gtest.h>

#include "certificate_der.h"
#include "certificate_trust.h"
#include "certificate_writer.h"
#include "crypto_test_random.h"

namespace ostrel::bridge::crypto {
namespace {
using testing::FixedRandom;
using Bytes = std::vector<std::uint8_t>;

// The tests check the small DER encoders against exact bytes, then MakeApplicationCertificate,
// first with requests that must fail and then with one good request. Request() supplies that good
// request, and each failing case spoils a single field of it. The good certificate is made once
// for the OwnCertificateTest suite and shared through a static member, so its tests read it and
// copy it before changing a byte. They then pass it through CheckServerCertificate,
// ReadCertificateKey, ThumbprintText and DecodePrivateKey, so that writer and readers must agree.
constexpr std::int64_t kChristmas2025 = 1766620800;  // 2025-12-25 00:00:00 UTC
constexpr std::int64_t kDay = 86400;
const char* kUri = "urn:ostrel-host:Ostrel:Bridge";

// Gives the tag as a decimal number and the content as text, skipping the length at der[1]. That
// skip relies on a one-byte length, which holds for the 13 or 15 characters of a time. Tag 23 is
// UTCTime and 24 is GeneralizedTime.
std::string TimeText(std::int64_t unixSeconds) {
  const Bytes der = der::Time(unixSeconds);
  return std::to_string(der[0]) + " " + std::string(der.begin() + 2, der.end());
}

// UTCTime has a two-digit year, read as 1950 to 2049, so the cases stand on both sides of each
// limit. In the Christmas case 3661 seconds are 1 h, 1 min and 1 s, hence the ending 010101Z.
TEST(CertificateDer, TimesAreUtcTimeUntil2049AndGeneralizedAfter) {
  const struct {
    std::int64_t Unix;
    const char* Text;
  } cases[] = {
      {0, "23 700101000000Z"},
      {kChristmas2025 + 3661, "23 251225010101Z"},
      {951782400, "23 000229000000Z"},          // 2000-02-29: a leap day of a century year
      {2524607999, "23 491231235959Z"},         // the last second UTCTime can write
      {2524608000, "24 20500101000000Z"},       // then GeneralizedTime
      {-631152001, "24 19491231235959Z"},       // and before 1950
      {253402300799, "24 99991231235959Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(TimeText(c.Unix), c.Text) << c.Unix;
}

// DER integers are signed and as short as possible. Leading zeros go, but 0x80 gains one because
// its top bit would make it negative, and zero itself keeps one byte.
TEST(CertificateDer, IntegersAreMinimalAndPositive) {
  EXPECT_EQ(der::UnsignedInteger({0x00, 0x00, 0x7F}), (Bytes{0x02, 0x01, 0x7F}));
  EXPECT_EQ(der::UnsignedInteger({0x80}), (Bytes{0x02, 0x02, 0x00, 0x80}));
  EXPECT_EQ(der::UnsignedInteger({0x00}), (Bytes{0x02, 0x01, 0x00}));
  // A length above 127 takes the long form: 300 is 0x012C, so 0x82 announces two length bytes, 01
  // and 2C.
  const Bytes long300 = der::Tlv(der::kOctetString, Bytes(300, 0xAA));
  EXPECT_EQ(Bytes(long300.begin(), long300.begin() + 4), (Bytes{0x04, 0x82, 0x01, 0x2C}));
}

CertificateRequest Request() {
  CertificateRequest request;
  request.CommonName = "Ostrel bridge";
  request.Organization = "Ostrel";
  request.ApplicationUri = kUri;
  request.DnsNames = {"ostrel-host"};
  request.NotBeforeUnix = kChristmas2025;
  request.ValidDays = 365;
  return request;
}

TEST(ApplicationCertificateRequest, RefusesWhatCannotBeWrittenBeforeMakingAKey) {
  const struct {
    const char* What;
    void (*Change)(CertificateRequest&);
    CertificateFault Fault;
  } cases[] = {
      {"no common name", [](CertificateRequest& r) { r.CommonName.clear(); }, CertificateFault::NameMissing},
      {"no URI", [](CertificateRequest& r) { r.ApplicationUri.clear(); }, CertificateFault::UriMissing},
      {"a URI with a space", [](CertificateRequest& r) { r.ApplicationUri = "urn:a b"; }, CertificateFault::NotAscii},
      {"a DNS name in UTF-8", [](CertificateRequest& r) { r.DnsNames = {"h\xC3\xBCtte"}; }, CertificateFault::NotAscii},
      {"names too long", [](CertificateRequest& r) { r.Organization.assign(2000, 'O'); }, CertificateFault::TooLong},
      {"no validity", [](CertificateRequest& r) { r.ValidDays = 0; }, CertificateFault::Dates},
      {"before 1950", [](CertificateRequest& r) { r.NotBeforeUnix = -700000000; }, CertificateFault::Dates},
  };
  for (const auto& c : cases) {
    // A fresh good request for each case keeps its one change the sole reason for the fault.
    CertificateRequest request = Request();
    c.Change(request);
    FixedRandom random;
    ApplicationCertificate certificate;
    EXPECT_EQ(MakeApplicationCertificate(request, random, certificate), c.Fault)
        << c.What << ": " << DescribeCertificateFault(c.Fault);
  }
  // The second argument makes Fill return false. The request is a good one, so the fault can come
  // from the random source alone.
  FixedRandom none(1, false);
  ApplicationCertificate certificate;
  EXPECT_EQ(MakeApplicationCertificate(Request(), none, certificate), CertificateFault::NoRandom);
}

class OwnCertificateTest : public ::testing::Test {
 protected:
  // Runs once before the suite's first test, since making an RSA key is slow. If the assertion
  // fails, the tests would find an empty or partial certificate.
  static void SetUpTestSuite() {
    FixedRandom random;
    ASSERT_EQ(MakeApplicationCertificate(Request(), random, certificate_), CertificateFault::None);
  }
  static ApplicationCertificate certificate_;
};
ApplicationCertificate OwnCertificateTest::certificate_;

// The dates run from NotBefore for 365 days: the last second, 365 * kDay - 1, is still accepted,
// and the late case lies a whole day beyond the end.
TEST_F(OwnCertificateTest, PassesTheTrustCheckWithinItsDatesOnly) {
  const struct {
    const char* What;
    std::int64_t Now;
    const char* Uri;
    bool Trusted;
    TrustFault Fault;
  } cases[] = {
      {"on its first day", kChristmas2025, kUri, true, TrustFault::None},
      {"on its last day", kChristmas2025 + 365 * kDay - 1, kUri, true, TrustFault::None},
      {"a second before", kChristmas2025 - 1, kUri, true, TrustFault::OutsideValidity},
      {"a day after", kChristmas2025 + 366 * kDay, kUri, true, TrustFault::OutsideValidity},
      {"for another URI", kChristmas2025, "urn:other", true, TrustFault::UriMismatch},
      {"when not trusted", kChristmas2025, kUri, false, TrustFault::NotTrusted},
  };
  for (const auto& c : cases) {
    std::vector<Bytes> trusted;
    // The certificate is its own trust anchor here; the untrusted case passes an empty list.
    if (c.Trusted) trusted.push_back(certificate_.Der);
    const TrustVerdict verdict = CheckServerCertificate(
        certificate_.Der, trusted, GetSecurityPolicy(SecurityPolicyId::Basic256Sha256), c.Now, c.Uri);
    EXPECT_EQ(verdict.Fault, c.Fault) << c.What << ": " << DescribeTrust(verdict);
    // The verdict carries the URI found in the certificate, not the one asked for, so the
    // "urn:other" case still expects kUri. Outside the dates it stays empty.
    EXPECT_EQ(verdict.ApplicationUri, c.Fault == TrustFault::OutsideValidity ? "" : kUri) << c.What;
    EXPECT_EQ(verdict.KeyBits, 2048u);
  }
}

TEST_F(OwnCertificateTest, NamesItsKeyAndThumbprint) {
  RsaPublicKey key;
  ASSERT_TRUE(ReadCertificateKey(certificate_.Der, key));
  EXPECT_EQ(key.Modulus, certificate_.Key.Public.Modulus);
  EXPECT_EQ(key.Exponent, certificate_.Key.Public.Exponent);
  // Forty upper-case hex digits are 20 bytes, the length of a SHA-1 digest.
  const std::string thumbprint = ThumbprintText(certificate_.Der);
  EXPECT_EQ(thumbprint.size(), 40u);
  EXPECT_EQ(thumbprint.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  Bytes altered = certificate_.Der;
  // One flipped bit in the middle of a copy must change the thumbprint, which shows that it covers
  // the body of the certificate.
  altered[altered.size() / 2] ^= 1;
  EXPECT_NE(ThumbprintText(altered), thumbprint);
  RsaPrivateKey stored;
  // The stored private key must decode and have the certificate's modulus, or the pair could not
  // be used together.
  ASSERT_TRUE(DecodePrivateKey(certificate_.PrivateKeyDer, stored));
  EXPECT_EQ(stored.Public.Modulus, key.Modulus);
}

}  // namespace
}  // namespace ostrel::bridge::crypto
