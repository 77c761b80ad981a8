#include "certificate_trust.h"

#include <bearssl.h>

#include <algorithm>
#include <memory>

#include "certificate_extensions.h"

namespace ostrel::bridge::crypto {
namespace {
// BearSSL counts days from 0000-01-01 (proleptic Gregorian); 1970-01-01 is
// day 719528 of that count.
constexpr std::int64_t kUnixEpochDay = 719528;
constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::size_t kMaxUriBytes = 4096;
constexpr unsigned char kSanUriElement[] = {0, 6};  // BearSSL's name element for a SAN URI
constexpr unsigned kByteBits = 8;

// extnIDs (their DER contents) that BearSSL 0.6's x509_minimal processes
// or knowingly ignores, critical or not; any other critical extension makes
// it refuse the certificate.
constexpr std::uint8_t kBasicConstraints[] = {0x55, 0x1D, 0x13};
constexpr std::uint8_t kKeyUsage[] = {0x55, 0x1D, 0x0F};
constexpr std::uint8_t kSubjectAltName[] = {0x55, 0x1D, 0x11};
constexpr std::uint8_t kCertificatePolicies[] = {0x55, 0x1D, 0x20};
constexpr std::uint8_t kAuthorityKeyIdentifier[] = {0x55, 0x1D, 0x23};
constexpr std::uint8_t kSubjectKeyIdentifier[] = {0x55, 0x1D, 0x0E};
constexpr std::uint8_t kIssuerAltName[] = {0x55, 0x1D, 0x12};
constexpr std::uint8_t kSubjectDirectoryAttributes[] = {0x55, 0x1D, 0x09};
constexpr std::uint8_t kCrlDistributionPoints[] = {0x55, 0x1D, 0x1F};
constexpr std::uint8_t kFreshestCrl[] = {0x55, 0x1D, 0x2E};
constexpr std::uint8_t kAuthorityInfoAccess[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x01, 0x01};
constexpr std::uint8_t kSubjectInfoAccess[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x01, 0x0B};
// The one it does not, which OPC UA servers commonly mark critical.
constexpr std::uint8_t kExtendedKeyUsage[] = {0x55, 0x1D, 0x25};
constexpr std::uint8_t kServerAuth[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x01};  // id-kp-serverAuth
constexpr std::uint8_t kDerTrue = 0xFF;
constexpr std::uint8_t kDerFalse = 0x00;

template <std::size_t N>
bool IsOid(const std::vector<std::uint8_t>& oid, const std::uint8_t (&expected)[N]) noexcept {
  return std::equal(oid.begin(), oid.end(), expected, expected + N);
}

bool BearSslKnows(const std::vector<std::uint8_t>& oid) noexcept {
  return IsOid(oid, kBasicConstraints) || IsOid(oid, kKeyUsage) || IsOid(oid, kSubjectAltName) ||
         IsOid(oid, kCertificatePolicies) || IsOid(oid, kAuthorityKeyIdentifier) ||
         IsOid(oid, kSubjectKeyIdentifier) || IsOid(oid, kIssuerAltName) ||
         IsOid(oid, kSubjectDirectoryAttributes) || IsOid(oid, kCrlDistributionPoints) || IsOid(oid, kFreshestCrl) ||
         IsOid(oid, kAuthorityInfoAccess) || IsOid(oid, kSubjectInfoAccess);
}

// What a critical extendedKeyUsage asks of the check. AsItIs leaves the
// certificate to BearSSL alone: it has none, or none that is critical, or
// BearSSL would refuse it for another critical extension anyway, or it is
// not read here (not strict DER, twice, a critical flag other than DER's
// TRUE); then BearSSL's refusal of an extension it does not process stands.
enum class UsageStep { AsItIs, LacksServerAuth, ClearCritical };

struct UsagePlan {
  UsageStep Step = UsageStep::AsItIs;
  std::size_t FlagAt = 0;           // the critical BOOLEAN's value byte
  std::vector<std::uint8_t> Issuer;  // the issuer Name, as BearSSL matches CAs by it
};

bool NamesServerAuth(const std::vector<std::vector<std::uint8_t>>& purposes) {
  return std::any_of(purposes.begin(), purposes.end(),
                     [](const std::vector<std::uint8_t>& purpose) { return IsOid(purpose, kServerAuth); });
}

UsagePlan PlanExtendedKeyUsage(const std::vector<std::uint8_t>& der) {
  UsagePlan plan;
  CertificateLayout layout;
  if (!ReadCertificateLayout(der, layout)) return plan;
  const CertificateExtension* usage = nullptr;
  for (const CertificateExtension& extension : layout.Extensions) {
    if (IsOid(extension.Oid, kExtendedKeyUsage)) {
      if (usage != nullptr) return plan;
      usage = &extension;
    } else if (extension.Critical && !BearSslKnows(extension.Oid)) {
      return plan;
    }
  }
  if (usage == nullptr || !usage->Critical || der[usage->CriticalValueAt] != kDerTrue) return plan;
  std::vector<std::vector<std::uint8_t>> purposes;
  if (!ReadExtendedKeyUsage(der.data() + usage->Value.Offset, usage->Value.Size, purposes)) return plan;
  plan.Step = NamesServerAuth(purposes) ? UsageStep::ClearCritical : UsageStep::LacksServerAuth;
  plan.FlagAt = usage->CriticalValueAt;
  plan.Issuer.assign(der.begin() + static_cast<std::ptrdiff_t>(layout.Issuer.Offset),
                     der.begin() + static_cast<std::ptrdiff_t>(layout.Issuer.Offset + layout.Issuer.Size));
  return plan;
}

// A certificate as BearSSL's decoder found it, with the bytes it owns.
struct DecodedCertificate {
  std::vector<std::uint8_t> SubjectDn;
  RsaPublicKey Key;
  bool IsCa = false;
  bool IsRsa = false;
  int Error = 0;
};

void AppendDn(void* context, const void* data, std::size_t size) {
  auto* dn = static_cast<std::vector<std::uint8_t>*>(context);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  dn->insert(dn->end(), bytes, bytes + size);
}

DecodedCertificate Decode(const std::vector<std::uint8_t>& der) {
  DecodedCertificate decoded;
  auto decoder = std::make_unique<br_x509_decoder_context>();
  br_x509_decoder_init(decoder.get(), AppendDn, &decoded.SubjectDn);
  br_x509_decoder_push(decoder.get(), der.data(), der.size());
  const br_x509_pkey* key = br_x509_decoder_get_pkey(decoder.get());
  if (key == nullptr) {
    decoded.Error = br_x509_decoder_last_error(decoder.get());
    if (decoded.Error == 0) decoded.Error = BR_ERR_X509_TRUNCATED;
    return decoded;
  }
  decoded.IsCa = br_x509_decoder_isCA(decoder.get()) != 0;
  decoded.IsRsa = key->key_type == BR_KEYTYPE_RSA;
  if (decoded.IsRsa) {
    decoded.Key.Modulus.assign(key->key.rsa.n, key->key.rsa.n + key->key.rsa.nlen);
    decoded.Key.Exponent.assign(key->key.rsa.e, key->key.rsa.e + key->key.rsa.elen);
  }
  return decoded;
}

unsigned char* Mutable(const std::vector<std::uint8_t>& bytes) noexcept {
  return const_cast<unsigned char*>(bytes.data());  // BearSSL only reads anchors
}

br_x509_trust_anchor AnchorOf(const DecodedCertificate& certificate, unsigned flags) noexcept {
  br_x509_trust_anchor anchor{};
  anchor.dn.data = Mutable(certificate.SubjectDn);
  anchor.dn.len = certificate.SubjectDn.size();
  anchor.flags = flags;
  anchor.pkey.key_type = BR_KEYTYPE_RSA;
  anchor.pkey.key.rsa.n = Mutable(certificate.Key.Modulus);
  anchor.pkey.key.rsa.nlen = certificate.Key.Modulus.size();
  anchor.pkey.key.rsa.e = Mutable(certificate.Key.Exponent);
  anchor.pkey.key.rsa.elen = certificate.Key.Exponent.size();
  return anchor;
}

TrustFault FromChainError(int error) noexcept {
  switch (error) {
    case 0:  // what end_chain answers for a chain it accepts
    case BR_ERR_X509_OK: return TrustFault::None;
    case BR_ERR_X509_EXPIRED: return TrustFault::OutsideValidity;
    case BR_ERR_X509_NOT_TRUSTED: return TrustFault::NotTrusted;
    case BR_ERR_X509_BAD_SIGNATURE: return TrustFault::SignatureWrong;
    case BR_ERR_X509_WEAK_PUBLIC_KEY: return TrustFault::KeyTooSmall;
    case BR_ERR_X509_CRITICAL_EXTENSION: return TrustFault::UnknownCriticalExtension;
    default: return TrustFault::Unreadable;
  }
}

struct ChainResult {
  int Error = 0;
  unsigned Usages = 0;  // BR_KEYTYPE_KEYX and BR_KEYTYPE_SIGN as keyUsage allows
  int UriStatus = 0;  // BearSSL's: 1 found, 0 absent, -1 unreadable or too long
  std::string Uri;
};

// The certificate as a chain of one, against the anchors, at the time given.
ChainResult RunChain(const std::vector<std::uint8_t>& der, const std::vector<br_x509_trust_anchor>& anchors,
                     const SecurityPolicy& policy, std::int64_t nowUnix) {
  auto context = std::make_unique<br_x509_minimal_context>();
  br_x509_minimal_init_full(context.get(), anchors.data(), anchors.size());
  std::int64_t days = nowUnix / kSecondsPerDay;
  std::int64_t seconds = nowUnix % kSecondsPerDay;
  if (seconds < 0) {
    seconds += kSecondsPerDay;
    --days;
  }
  br_x509_minimal_set_time(context.get(), static_cast<std::uint32_t>(days + kUnixEpochDay),
                           static_cast<std::uint32_t>(seconds));
  br_x509_minimal_set_minrsa(context.get(), static_cast<int>(policy.MinAsymmetricKeyBits / kByteBits));
  std::vector<char> uri(kMaxUriBytes + 1, '\0');
  br_name_element uriElement{kSanUriElement, uri.data(), uri.size(), 0};
  br_x509_minimal_set_name_elements(context.get(), &uriElement, 1);
  const br_x509_class* const* engine = &context->vtable;
  (*engine)->start_chain(&context->vtable, nullptr);
  (*engine)->start_cert(&context->vtable, static_cast<std::uint32_t>(der.size()));
  (*engine)->append(&context->vtable, der.data(), der.size());
  (*engine)->end_cert(&context->vtable);
  ChainResult result;
  result.Error = static_cast<int>((*engine)->end_chain(&context->vtable));
  if (result.Error == 0) (*engine)->get_pkey(&context->vtable, &result.Usages);
  result.UriStatus = uriElement.status;
  if (uriElement.status == 1) result.Uri = uri.data();
  return result;
}

bool MightBeVouchedByCa(TrustFault fault, const UsagePlan& usage, const std::vector<DecodedCertificate>& anchors,
                        const std::vector<unsigned>& flags) {
  if (fault != TrustFault::NotTrusted && fault != TrustFault::SignatureWrong) return false;
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    if ((flags[i] & BR_X509_TA_CA) != 0 && anchors[i].SubjectDn == usage.Issuer) return true;
  }
  return false;
}

TrustFault CheckKey(const DecodedCertificate& server, const SecurityPolicy& policy, std::size_t bits) noexcept {
  if (!server.IsRsa) return TrustFault::NotRsa;
  if (bits < policy.MinAsymmetricKeyBits) return TrustFault::KeyTooSmall;
  if (bits > policy.MaxAsymmetricKeyBits) return TrustFault::KeyTooLarge;
  return TrustFault::None;
}
}  // namespace

bool ReadCertificateKey(const std::vector<std::uint8_t>& der, RsaPublicKey& key) {
  DecodedCertificate decoded = Decode(der);
  if (decoded.Error != 0 || !decoded.IsRsa) return false;
  key = std::move(decoded.Key);
  return true;
}

std::string DescribeTrust(const TrustVerdict& verdict) {
  switch (verdict.Fault) {
    case TrustFault::None: return "the server's certificate is trusted";
    case TrustFault::Unreadable:
      return "the server's certificate cannot be read as X.509 (BearSSL error " + std::to_string(verdict.DecoderError) +
             ")";
    case TrustFault::NotRsa: return "the server's certificate has no RSA key, which the security policy needs";
    case TrustFault::KeyTooSmall:
      return "the server's RSA key has " + std::to_string(verdict.KeyBits) +
             " bits, fewer than the security policy allows";
    case TrustFault::KeyTooLarge:
      return "the server's RSA key has " + std::to_string(verdict.KeyBits) +
             " bits, more than the security policy allows";
    case TrustFault::OutsideValidity: return "the server's certificate is not yet valid or has expired";
    case TrustFault::NotTrusted:
      return "the server's certificate is neither among the trusted certificates nor issued by one of them";
    case TrustFault::SignatureWrong: return "the server's certificate's signature does not verify with its issuer's key";
    case TrustFault::UnknownCriticalExtension:
      return "the server's certificate has a critical extension this client does not know";
    case TrustFault::UriMissing:
      return "the server's certificate names no ApplicationUri (none that can be read) in its subjectAltName";
    case TrustFault::UriMismatch:
      return "the server's certificate names the ApplicationUri \"" + verdict.ApplicationUri +
             "\", not the one its endpoint gives";
    case TrustFault::KeyUsage:
      return "the server's certificate's keyUsage does not allow both signatures and key encipherment";
    case TrustFault::ExtendedKeyUsage:
      return "the server's certificate may not be used by a server (its extendedKeyUsage lacks serverAuth)";
  }
  return "the server's certificate failed an unknown check";
}

TrustVerdict CheckServerCertificate(const std::vector<std::uint8_t>& serverDer,
                                    const std::vector<std::vector<std::uint8_t>>& trustedDer,
                                    const SecurityPolicy& policy, std::int64_t nowUnix,
                                    const std::string& endpointApplicationUri) {
  TrustVerdict verdict;
  const DecodedCertificate server = Decode(serverDer);
  if (server.Error != 0) {
    verdict.Fault = TrustFault::Unreadable;
    verdict.DecoderError = server.Error;
    return verdict;
  }
  verdict.KeyBits = server.Key.Bits();
  verdict.Fault = CheckKey(server, policy, verdict.KeyBits);
  if (verdict.Fault != TrustFault::None) return verdict;

  const UsagePlan usage = PlanExtendedKeyUsage(serverDer);
  if (usage.Step == UsageStep::LacksServerAuth) {
    verdict.Fault = TrustFault::ExtendedKeyUsage;
    return verdict;
  }
  // BearSSL checks all else on a copy whose extendedKeyUsage, read and
  // found to allow a server above, is no longer critical (the same length,
  // one byte changed). The copy is what no one signed: it can be trusted
  // only as itself, by its name and key, which the change leaves as they
  // are.
  std::vector<std::uint8_t> checkedDer = serverDer;
  if (usage.Step == UsageStep::ClearCritical) checkedDer[usage.FlagAt] = kDerFalse;

  // The server's own certificate in the list is trusted directly (BearSSL
  // still checks its dates); any other vouches only as a CA, by signature.
  std::vector<DecodedCertificate> decoded;
  std::vector<unsigned> flags;
  for (const std::vector<std::uint8_t>& der : trustedDer) {
    DecodedCertificate trusted = Decode(der);
    if (trusted.Error != 0 || !trusted.IsRsa) continue;
    if (der == serverDer) {
      flags.push_back(0);
    } else if (trusted.IsCa) {
      flags.push_back(BR_X509_TA_CA);
    } else {
      continue;
    }
    decoded.push_back(std::move(trusted));
  }
  std::vector<br_x509_trust_anchor> anchors;
  for (std::size_t i = 0; i < decoded.size(); ++i) anchors.push_back(AnchorOf(decoded[i], flags[i]));

  const ChainResult chain = RunChain(checkedDer, anchors, policy, nowUnix);
  verdict.ApplicationUri = chain.Uri;
  verdict.Fault = FromChainError(chain.Error);
  if (usage.Step == UsageStep::ClearCritical && MightBeVouchedByCa(verdict.Fault, usage, decoded, flags)) {
    // A trusted CA by the issuer's name could vouch for the certificate as
    // it was signed, but the changed copy's signature cannot verify, so
    // BearSSL's refusal of the critical extension stands (never a wrong
    // signature, which it is not).
    verdict.Fault = TrustFault::UnknownCriticalExtension;
  }
  if (verdict.Fault != TrustFault::None) {
    verdict.DecoderError = chain.Error;
    return verdict;
  }
  constexpr unsigned kUsagesNeeded = BR_KEYTYPE_KEYX | BR_KEYTYPE_SIGN;
  if ((chain.Usages & kUsagesNeeded) != kUsagesNeeded) {
    verdict.Fault = TrustFault::KeyUsage;
  } else if (chain.UriStatus != 1) {
    verdict.Fault = TrustFault::UriMissing;
  } else if (chain.Uri != endpointApplicationUri) {
    verdict.Fault = TrustFault::UriMismatch;
  } else {
    verdict.Key = server.Key;
  }
  return verdict;
}

}  // namespace ostrel::bridge::crypto
