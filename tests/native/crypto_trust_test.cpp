// The server certificate's extendedKeyUsage, which OPC UA servers commonly
// mark critical and BearSSL does not process: read here, and the
// certificate then checked by BearSSL for all else. The certificates are
// Python's (tests/crypto/make_test_certificates.py, fixtures/eku_*), and
// the one node-opcua makes for itself (fixtures/nodeopcua_default).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "certificate_extensions.h"
#include "certificate_trust.h"

namespace ostrel::bridge::crypto {
namespace {
using Bytes = std::vector<std::uint8_t>;

// The tests load DER certificates from disk and judge them at fixed times, so the results do not
// depend on today's date. The first table runs whole certificates through CheckServerCertificate
// with varying trust lists, times and URIs. The later tests take the steps beneath it singly:
// ReadCertificateLayout, which finds the extensions and their places in the bytes, and
// ReadExtendedKeyUsage, which reads the purposes from one extension's value. Both must refuse
// malformed input and leave no partial result behind.
constexpr std::int64_t kJune2026 = 1780272000;  // within the fixtures' dates
constexpr std::int64_t kYear2037 = 2114380800;  // after them
constexpr std::int64_t kJune2027 = 1811808000;  // within node-opcua's certificate's dates
// Only the content bytes of the OID, without tag and length. The first byte packs two numbers as
// 40 * a + b: 0x55 is 85, so these read 2.5.29.37.
const Bytes kExtendedKeyUsageOid{0x55, 0x1D, 0x25};
// 1.3.6.1.5.5.7.3.1; clientAuth below differs in the last number alone.
const Bytes kServerAuthOid{0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x01};
const Bytes kClientAuthOid{0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x02};

// A file that cannot be opened gives an empty vector, not an error, so a caller has to check for
// that.
Bytes Fixture(const std::string& name) {
  std::ifstream file(std::string(OSTREL_SOURCE_DIR) + "/tests/crypto/fixtures/" + name + ".der", std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::string UriOf(const std::string& name) { return "urn:ostrel:test:" + name; }

// The table also fixes which fault wins when several apply. A certificate for clients only is
// refused for its usage even when it is not trusted either, while an issued one whose CA is not
// trusted is reported as NotTrusted and not for its critical extension.
TEST(CriticalExtendedKeyUsage, IsCheckedHereAndTheRestByBearSsl) {
  const struct {
    const char* What;
    const char* Server;
    std::vector<const char*> Trusted;
    std::int64_t Now;
    const char* Uri;  // nullptr: the server's own
    TrustFault Fault;
  } cases[] = {
      {"serverAuth, trusted as itself", "eku_server", {"eku_server"}, kJune2026, nullptr, TrustFault::None},
      {"serverAuth, among others", "eku_server", {"eku_ca", "rsa2048", "eku_server"}, kJune2026, nullptr,
       TrustFault::None},
      {"serverAuth, not trusted", "eku_server", {}, kJune2026, nullptr, TrustFault::NotTrusted},
      {"serverAuth, another trusted", "eku_server", {"rsa2048", "eku_ca"}, kJune2026, nullptr,
       TrustFault::NotTrusted},
      {"serverAuth, past its dates", "eku_server", {"eku_server"}, kYear2037, nullptr, TrustFault::OutsideValidity},
      {"serverAuth, another URI", "eku_server", {"eku_server"}, kJune2026, "urn:other", TrustFault::UriMismatch},
      {"clientAuth only, trusted", "eku_client_only", {"eku_client_only"}, kJune2026, nullptr,
       TrustFault::ExtendedKeyUsage},
      {"clientAuth only, not trusted", "eku_client_only", {}, kJune2026, nullptr, TrustFault::ExtendedKeyUsage},
      {"and another critical one", "eku_other_critical", {"eku_other_critical"}, kJune2026, nullptr,
       TrustFault::UnknownCriticalExtension},
      // Its CA's signature covers the critical flag, so it cannot be checked
      // on a copy without it.
      {"issued by a trusted CA", "eku_issued", {"eku_ca"}, kJune2026, nullptr, TrustFault::UnknownCriticalExtension},
      {"issued, its CA not trusted", "eku_issued", {"eku_server"}, kJune2026, nullptr, TrustFault::NotTrusted},
      {"issued, trusted as itself", "eku_issued", {"eku_ca", "eku_issued"}, kJune2026, nullptr, TrustFault::None},
      {"node-opcua's own, trusted", "nodeopcua_default", {"nodeopcua_default"}, kJune2027, "urn:ostrel:opcuapeer",
       TrustFault::None},
      {"node-opcua's own, not trusted", "nodeopcua_default", {}, kJune2027, "urn:ostrel:opcuapeer",
       TrustFault::NotTrusted},
  };
  const SecurityPolicy& policy = GetSecurityPolicy(SecurityPolicyId::Basic256Sha256);
  for (const auto& c : cases) {
    const Bytes server = Fixture(c.Server);
    // Without this a missing fixture would show up as a puzzling fault from the trust check.
    ASSERT_FALSE(server.empty()) << c.Server;
    std::vector<Bytes> trusted;
    for (const char* name : c.Trusted) trusted.push_back(Fixture(name));
    // The generated fixtures have a URI made from their name. The node-opcua certificate does not
    // follow that pattern, so its cases state the URI.
    const std::string uri = c.Uri != nullptr ? c.Uri : UriOf(c.Server);
    const TrustVerdict verdict = CheckServerCertificate(server, trusted, policy, c.Now, uri);
    EXPECT_EQ(verdict.Fault, c.Fault) << c.What << ": " << DescribeTrust(verdict);
    // The key and URI are compared for accepted certificates alone; for the others the fault is
    // all that is checked.
    if (c.Fault != TrustFault::None) continue;
    RsaPublicKey key;
    ASSERT_TRUE(ReadCertificateKey(server, key));
    // The accepted key must be the one in the certificate as the server sent it, whatever form of
    // it was checked.
    EXPECT_EQ(verdict.Key.Modulus, key.Modulus) << c.What;
    EXPECT_EQ(verdict.ApplicationUri, uri) << c.What;
  }
}

TEST(CriticalExtendedKeyUsage, SaysWhatIsWrongInWords) {
  TrustVerdict verdict;
  // Only the fault is set, so the sentence must not need any other part of the verdict.
  verdict.Fault = TrustFault::ExtendedKeyUsage;
  EXPECT_EQ(DescribeTrust(verdict),
            "the server's certificate may not be used by a server (its extendedKeyUsage lacks serverAuth)");
}

TEST(CertificateLayout, FindsTheExtensionsAndTheirCriticalFlags) {
  const Bytes der = Fixture("eku_server");
  CertificateLayout layout;
  ASSERT_TRUE(ReadCertificateLayout(der, layout));
  ASSERT_EQ(layout.Extensions.size(), 5u);  // basicConstraints, keyUsage, SKI, SAN, EKU
  // The issuer's range begins at its SEQUENCE tag, 0x30, and so takes in the header as well as the
  // content.
  EXPECT_EQ(der[layout.Issuer.Offset], 0x30);
  const CertificateExtension& usage = layout.Extensions.back();
  EXPECT_EQ(usage.Oid, kExtendedKeyUsageOid);
  // Critical is the flag's meaning and CriticalWritten tells whether it stands in the bytes. DER
  // leaves out a value equal to its default, so an extension that is not critical has neither.
  ASSERT_TRUE(usage.Critical && usage.CriticalWritten);
  // An index into the whole certificate, pointing at the BOOLEAN's content byte; DER writes true
  // as 0xFF.
  EXPECT_EQ(der[usage.CriticalValueAt], 0xFF);
  EXPECT_FALSE(layout.Extensions[2].Critical || layout.Extensions[2].CriticalWritten);  // DEFAULT FALSE
  std::vector<Bytes> purposes;
  // Value is an offset and size within der, not a copy, so der must be kept for as long as the
  // layout is used.
  ASSERT_TRUE(ReadExtendedKeyUsage(der.data() + usage.Value.Offset, usage.Value.Size, purposes));
  EXPECT_EQ(purposes, (std::vector<Bytes>{kServerAuthOid, kClientAuthOid}));
}

// Outside input: a certificate cut short anywhere, or with a byte more, is
// a plain no (and under ASan, read within its bounds).
TEST(CertificateLayout, RefusesEveryCutAndAnyByteMore) {
  // One layout serves for all reads of a certificate. The good read fills it, so the empty list
  // after the first cut shows that a refusal clears what was there.
  for (const char* name : {"eku_server", "eku_issued", "nodeopcua_default", "rsa2048", "ec256"}) {
    const Bytes der = Fixture(name);
    CertificateLayout layout;
    ASSERT_TRUE(ReadCertificateLayout(der, layout)) << name;
    for (std::size_t size = 0; size < der.size(); ++size) {
      // A vector of its own for each length, not a shorter size over the full bytes, so that a
      // read past the cut leaves the allocation's contents and ASan can see it.
      const Bytes cut(der.begin(), der.begin() + static_cast<std::ptrdiff_t>(size));
      EXPECT_FALSE(ReadCertificateLayout(cut, layout)) << name << " cut to " << size;
      EXPECT_TRUE(layout.Extensions.empty());
    }
    // The extra byte lies after the outer SEQUENCE, whose own length is still right, so the reader
    // has to compare that length with the input's.
    Bytes longer = der;
    longer.push_back(0);
    EXPECT_FALSE(ReadCertificateLayout(longer, layout)) << name;
  }
}

// DER allows one form for each length: 3 must be written 0x03, so 0x81 0x03 is refused, as is the
// indefinite 0x80. The outer length must also match the input exactly: a length of 3 followed by
// four bytes fails, and so does a length of 5 with three.
TEST(ExtendedKeyUsage, ReadsOnlyASequenceOfOids) {
  const struct {
    const char* What;
    Bytes Value;
    bool Read;
  } cases[] = {
      {"serverAuth", {0x30, 0x0A, 0x06, 0x08, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x01}, true},
      {"no purpose", {0x30, 0x00}, false},
      {"an empty OID", {0x30, 0x02, 0x06, 0x00}, false},
      {"not an OID", {0x30, 0x03, 0x04, 0x01, 0x01}, false},
      {"a byte after", {0x30, 0x03, 0x06, 0x01, 0x01, 0x00}, false},
      {"longer than it is", {0x30, 0x05, 0x06, 0x01, 0x01}, false},
      {"a length not minimal", {0x30, 0x81, 0x03, 0x06, 0x01, 0x01}, false},
      {"an indefinite length", {0x30, 0x80, 0x06, 0x01, 0x01, 0x00, 0x00}, false},
      {"nothing", {}, false},
  };
  for (const auto& c : cases) {
    std::vector<Bytes> purposes;
    // In the "nothing" case data() may be null, so the size has to be checked before the first
    // byte is read.
    EXPECT_EQ(ReadExtendedKeyUsage(c.Value.data(), c.Value.size(), purposes), c.Read) << c.What;
    // A refusal leaves no purposes, even in "a byte after", where a well-formed OID comes before
    // the stray byte. A caller that looked at the list alone would still find no permission in it.
    EXPECT_EQ(purposes.empty(), !c.Read) << c.What;
  }
}

}  // namespace
}  // namespace ostrel::bridge::crypto
