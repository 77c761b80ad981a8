/*
 * Builds a self-signed X.509 v3 certificate out of nested DER pieces, each a byte vector joined
 * from the inside out. MakeApplicationCertificate checks the request, seeds one generator, makes
 * the key from it and passes both to WriteSelfSignedCertificate, which can also be called with a
 * key already made and so checks the request itself. The part to be signed is encoded first,
 * signed as those exact bytes, then wrapped with the algorithm and the signature. Both functions
 * set their output as the last step, so a fault leaves the caller's object as it was. The
 * thumbprint functions work on finished DER alone.
 */
#include "certificate_writer.h"

#include <bearssl.h>

#include "certificate_der.h"
#include "security_asymmetric.h"

namespace ostrel::bridge::crypto {
namespace {
using der::Bytes;

// Encoded OIDs (tag and length included).
const Bytes kSha256WithRsaOid{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B};
const Bytes kRsaEncryptionOid{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
const Bytes kCommonNameOid{0x06, 0x03, 0x55, 0x04, 0x03};
const Bytes kOrganizationOid{0x06, 0x03, 0x55, 0x04, 0x0A};
const Bytes kSubjectKeyIdOid{0x06, 0x03, 0x55, 0x1D, 0x0E};
const Bytes kAuthorityKeyIdOid{0x06, 0x03, 0x55, 0x1D, 0x23};
const Bytes kBasicConstraintsOid{0x06, 0x03, 0x55, 0x1D, 0x13};
const Bytes kKeyUsageOid{0x06, 0x03, 0x55, 0x1D, 0x0F};
const Bytes kExtendedKeyUsageOid{0x06, 0x03, 0x55, 0x1D, 0x25};
const Bytes kSubjectAltNameOid{0x06, 0x03, 0x55, 0x1D, 0x11};
const Bytes kServerAuthOid{0x06, 0x08, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x01};
const Bytes kClientAuthOid{0x06, 0x08, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x02};

constexpr std::uint8_t kVersion3 = 2;  // v3 is counted from 0
// digitalSignature, nonRepudiation, keyEncipherment, dataEncipherment and
// keyCertSign: bits 0 to 3 and 5, the last two of the byte unused.
constexpr std::uint8_t kKeyUsageBits = 0xF4;
constexpr std::uint8_t kKeyUsageUnusedBits = 2;
// These four are context tag numbers from X.509's own structures, not lengths or universal types;
// der::ContextTag turns them into tag bytes.
constexpr std::uint8_t kSanDnsName = 2;
constexpr std::uint8_t kSanUri = 6;
constexpr std::uint8_t kExtensionsTag = 3;
constexpr std::uint8_t kKeyIdentifierTag = 0;
constexpr std::size_t kSerialBytes = 16;
// A bound on the sum of the names, not on each: CommonName, Organization, ApplicationUri and the
// DNS names together.
constexpr std::size_t kMaxTextBytes = 1024;
constexpr std::int64_t kSecondsPerDay = 86400;
// 1950-01-01 and 9999-12-31 23:59:59, the span X.509's two time forms write.
constexpr std::int64_t kEarliestUnix = -631152000;
constexpr std::int64_t kLatestUnix = 253402300799;

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A URI or DNS name: printable ASCII, no spaces (IA5String, as both go).
bool IsUriText(const std::string& text) noexcept {
  // An empty text passes, as the loop finds nothing to refuse, so callers test for emptiness
  // themselves. '~' (0x7E) is the last character let through; a space (0x20) and a UTF-8 byte such
  // as 0xC3 are refused.
  for (char c : text) {
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) > 0x7E) return false;
  }
  return true;
}

// Each attribute gets a SET of its own, so the name is a sequence of one-attribute parts,
// CommonName first. The values go as UTF8String, which is why CheckRequest does not hold these two
// to ASCII as it does the URI.
Bytes Name(const CertificateRequest& request) {
  Bytes rdns;
  auto add = [&rdns](const Bytes& oid, const std::string& value) {
    const Bytes attribute = der::Sequence({oid, der::Tlv(der::kUtf8String, Text(value))});
    const Bytes rdn = der::Tlv(der::kSet, attribute);
    rdns.insert(rdns.end(), rdn.begin(), rdn.end());
  };
  add(kCommonNameOid, request.CommonName);
  if (!request.Organization.empty()) add(kOrganizationOid, request.Organization);
  return der::Tlv(der::kSequence, rdns);
}

// Used twice, and the bytes must agree: as the content of the certificate's public key BIT STRING
// and as the input of the key identifier's hash.
Bytes RsaPublicKeyDer(const RsaPublicKey& key) {
  return der::Sequence({der::UnsignedInteger(key.Modulus), der::UnsignedInteger(key.Exponent)});
}

Bytes Sha1(const Bytes& data) {
  br_sha1_context context;
  br_sha1_init(&context);
  br_sha1_update(&context, data.data(), data.size());
  Bytes out(br_sha1_SIZE);
  br_sha1_out(&context, out.data());
  return out;
}

// The critical flag is written only when true: its default is false, and DER leaves default values
// out. The value is itself DER, wrapped in an OCTET STRING so that a reader who does not know the
// OID can step over it.
Bytes Extension(const Bytes& oid, bool critical, const Bytes& value) {
  if (critical) return der::Sequence({oid, der::Boolean(true), der::Tlv(der::kOctetString, value)});
  return der::Sequence({oid, der::Tlv(der::kOctetString, value)});
}

// The context tag replaces the string type's own tag, so the bare text is the content. The URI
// comes first; with no DNS names it stands alone.
Bytes SubjectAltName(const CertificateRequest& request) {
  Bytes names = der::Tlv(der::ContextTag(kSanUri, false), Text(request.ApplicationUri));
  for (const std::string& dns : request.DnsNames) {
    const Bytes name = der::Tlv(der::ContextTag(kSanDnsName, false), Text(dns));
    names.insert(names.end(), name.begin(), name.end());
  }
  return der::Tlv(der::kSequence, names);
}

Bytes Extensions(const CertificateRequest& request, const Bytes& keyId) {
  Bytes list;
  // The authority key identifier repeats the subject's because the certificate is its own issuer.
  // The basicConstraints sequence is empty because "no CA" is the default, which DER does not
  // write.
  for (const Bytes& extension : {
           Extension(kSubjectKeyIdOid, false, der::Tlv(der::kOctetString, keyId)),
           Extension(kAuthorityKeyIdOid, false,
                     der::Sequence({der::Tlv(der::ContextTag(kKeyIdentifierTag, false), keyId)})),
           Extension(kBasicConstraintsOid, true, der::Sequence({})),
           Extension(kKeyUsageOid, true, der::BitString(Bytes{kKeyUsageBits}, kKeyUsageUnusedBits)),
           Extension(kExtendedKeyUsageOid, false, der::Sequence({kServerAuthOid, kClientAuthOid})),
           Extension(kSubjectAltNameOid, false, SubjectAltName(request)),
       }) {
    list.insert(list.end(), extension.begin(), extension.end());
  }
  // Two layers are needed: the SEQUENCE of extensions, and around it the explicit context tag that
  // marks the field in the signed part.
  return der::Tlv(der::ContextTag(kExtensionsTag, true), der::Tlv(der::kSequence, list));
}

// Fixing the top two bits leaves 126 random ones. A first byte of 0xFF becomes 0x7F and 0x00
// becomes 0x40, so the number needs no zero in front for its sign and has no leading zero to lose.
Bytes SerialNumber(SeededGenerator& generator) {
  Bytes serial(kSerialBytes);
  generator.Fill(serial.data(), serial.size());
  // Positive, and 16 bytes long whatever came: a top byte of 0x40 to 0x7F.
  serial[0] = static_cast<std::uint8_t>((serial[0] & 0x3F) | 0x40);
  return der::UnsignedInteger(serial);
}

// Reports the first fault in the order tested. It needs no key and no random numbers, so it can
// run before the costly steps.
CertificateFault CheckRequest(const CertificateRequest& request) noexcept {
  if (request.CommonName.empty()) return CertificateFault::NameMissing;
  if (request.ApplicationUri.empty()) return CertificateFault::UriMissing;
  if (!IsUriText(request.ApplicationUri)) return CertificateFault::NotAscii;
  std::size_t textBytes = request.CommonName.size() + request.Organization.size() + request.ApplicationUri.size();
  for (const std::string& dns : request.DnsNames) {
    // An empty DNS name is reported as NotAscii too, since IsUriText alone would let it through.
    if (dns.empty() || !IsUriText(dns)) return CertificateFault::NotAscii;
    textBytes += dns.size();
  }
  if (textBytes > kMaxTextBytes) return CertificateFault::TooLong;
  const std::int64_t notAfter = request.NotBeforeUnix + static_cast<std::int64_t>(request.ValidDays) * kSecondsPerDay;
  // Zero days is refused because the validity would end the second it began. The end is tested as
  // well as the start: a start within the span can still run past the year 9999 with enough days.
  if (request.ValidDays == 0 || request.NotBeforeUnix < kEarliestUnix || notAfter > kLatestUnix)
    return CertificateFault::Dates;
  return CertificateFault::None;
}
}  // namespace

// The switch has no default, so a compiler can warn of an enumerator left out; the last return
// answers for a value outside the enum.
const char* DescribeCertificateFault(CertificateFault fault) noexcept {
  switch (fault) {
    case CertificateFault::None: return "no fault";
    case CertificateFault::NoRandom: return "the system gave no random numbers for the key";
    case CertificateFault::KeyGeneration: return "the RSA key could not be made";
    case CertificateFault::NameMissing: return "the certificate needs a common name";
    case CertificateFault::UriMissing: return "the certificate needs the application's URI";
    case CertificateFault::NotAscii: return "the application's URI and DNS names must be printable ASCII without spaces";
    case CertificateFault::TooLong: return "the certificate's names are too long";
    case CertificateFault::Dates: return "the certificate's validity lies outside the years X.509 can write";
    case CertificateFault::Signing: return "the certificate could not be signed with its key";
  }
  return "unknown certificate fault";
}

CertificateFault WriteSelfSignedCertificate(const CertificateRequest& request, const RsaPrivateKey& key,
                                            SeededGenerator& generator, std::vector<std::uint8_t>& der) {
  const CertificateFault fault = CheckRequest(request);
  if (fault != CertificateFault::None) return fault;
  // X.509 wants the algorithm both inside the signed part and beside the signature, and the two
  // must be equal, so one value serves for both.
  const Bytes algorithm = der::Sequence({kSha256WithRsaOid, der::Null()});
  const Bytes name = Name(request);
  const Bytes publicKey = RsaPublicKeyDer(key.Public);
  const std::int64_t notAfter = request.NotBeforeUnix + static_cast<std::int64_t>(request.ValidDays) * kSecondsPerDay;
  // The order of the fields is fixed by X.509. The name stands on both sides of the validity,
  // first as issuer and then as subject; their being equal is what makes the certificate
  // self-issued.
  const Bytes tbs = der::Sequence({
      der::Tlv(der::ContextTag(0, true), der::SmallInteger(kVersion3)),
      SerialNumber(generator),
      algorithm,
      name,
      der::Sequence({der::Time(request.NotBeforeUnix), der::Time(notAfter)}),
      name,
      der::Sequence({der::Sequence({kRsaEncryptionOid, der::Null()}), der::BitString(publicKey)}),
      Extensions(request, Sha1(publicKey)),
  });
  std::vector<std::uint8_t> signature;
  // The signature covers tbs byte for byte, so the same vector must go into the certificate below;
  // encoding it anew would draw another serial number and break the signature.
  if (SignRsa(key, RsaSignatureScheme::Pkcs1v15Sha256, generator, tbs.data(), tbs.size(), signature) !=
      AsymmetricFault::None)
    return CertificateFault::Signing;
  der = der::Sequence({tbs, algorithm, der::BitString(signature)});
  return CertificateFault::None;
}

CertificateFault MakeApplicationCertificate(const CertificateRequest& request, RandomSource& random,
                                            ApplicationCertificate& certificate) {
  // Tested here although the writer tests again, so that a bad request fails before an RSA key is
  // generated for it.
  const CertificateFault fault = CheckRequest(request);
  if (fault != CertificateFault::None) return fault;
  SeededGenerator generator;
  // Must precede the key generation, which draws from this generator; the serial number comes from
  // it afterwards.
  if (!generator.Seed(random)) return CertificateFault::NoRandom;
  ApplicationCertificate made;
  if (!GenerateRsaKey(generator, kApplicationKeyBits, made.Key)) return CertificateFault::KeyGeneration;
  made.PrivateKeyDer = EncodePrivateKeyPkcs8(made.Key);
  // An empty encoding is taken as failure, so no certificate is handed out without its private key
  // in storable form.
  if (made.PrivateKeyDer.empty()) return CertificateFault::KeyGeneration;
  const CertificateFault written = WriteSelfSignedCertificate(request, made.Key, generator, made.Der);
  if (written != CertificateFault::None) return written;
  certificate = std::move(made);
  return CertificateFault::None;
}

// The hash runs over the whole certificate, signature included, so two certificates over the same
// key have different thumbprints, unlike the key identifier, which hashes the public key alone.
std::array<std::uint8_t, kThumbprintBytes> CertificateThumbprint(const std::vector<std::uint8_t>& der) noexcept {
  br_sha1_context context;
  br_sha1_init(&context);
  br_sha1_update(&context, der.data(), der.size());
  std::array<std::uint8_t, kThumbprintBytes> out{};
  br_sha1_out(&context, out.data());
  return out;
}

std::string ThumbprintText(const std::vector<std::uint8_t>& der) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  // Two digits a byte, high half first: 0x0A gives "0A", so the text has 40 characters. The loop
  // keeps the returned array alive until it ends.
  for (std::uint8_t byte : CertificateThumbprint(der)) {
    text.push_back(kHex[byte >> 4]);
    text.push_back(kHex[byte & 0x0F]);
  }
  return text;
}

}  // namespace ostrel::bridge::crypto
