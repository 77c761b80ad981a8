#include "certificate_facts.h"

#include <bearssl.h>

#include <cstdio>
#include <memory>

#include "certificate_der.h"

namespace ostrel::bridge::crypto {
namespace {

// BearSSL counts days from 0000-01-01 (proleptic Gregorian); 1970-01-01 is
// day 719528 of that count.
constexpr std::int64_t kUnixEpochDay = 719528;
constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kSecondsPerHour = 3600;
constexpr std::int64_t kSecondsPerMinute = 60;
constexpr std::int64_t kMinutesPerHour = 60;
constexpr std::size_t kMostTextBytes = 1024;
// BearSSL's name elements: an X.500 attribute by its OID's length and bytes,
// or {0, tag} for a subjectAltName of that GeneralName tag.
constexpr unsigned char kCommonNameElement[] = {3, 0x55, 0x04, 0x03};
constexpr unsigned char kOrganizationElement[] = {3, 0x55, 0x04, 0x0A};
constexpr unsigned char kSanUriElement[] = {0, 6};
// The smallest RSA key BearSSL's chain engine can be set to read on (1024
// bits; it keeps the size as an offset from this): a smaller key ends the
// reading before the subjectAltName.
constexpr int kSmallestRsaBytes = 128;

std::int64_t UnixOf(std::uint32_t days, std::uint32_t seconds) noexcept {
  return (static_cast<std::int64_t>(days) - kUnixEpochDay) * kSecondsPerDay + seconds;
}

// The subject's names, gathered by the chain engine while it reads the
// certificate; the chain itself (one certificate, no anchor) is never
// trusted, which does not matter here. The clock is set within the
// certificate's own dates, so that an expired one still shows its names.
void ReadNames(const std::vector<std::uint8_t>& der, std::uint32_t day, std::uint32_t second, CertificateFacts& facts) {
  auto context = std::make_unique<br_x509_minimal_context>();
  br_x509_minimal_init_full(context.get(), nullptr, 0);
  br_x509_minimal_set_time(context.get(), day, second);
  br_x509_minimal_set_minrsa(context.get(), kSmallestRsaBytes);
  std::vector<char> cn(kMostTextBytes + 1), o(kMostTextBytes + 1), uri(kMostTextBytes + 1);
  br_name_element elements[] = {
      {kCommonNameElement, cn.data(), cn.size(), 0},
      {kOrganizationElement, o.data(), o.size(), 0},
      {kSanUriElement, uri.data(), uri.size(), 0},
  };
  br_x509_minimal_set_name_elements(context.get(), elements, 3);
  const br_x509_class* const* engine = &context->vtable;
  (*engine)->start_chain(&context->vtable, nullptr);
  (*engine)->start_cert(&context->vtable, static_cast<std::uint32_t>(der.size()));
  (*engine)->append(&context->vtable, der.data(), der.size());
  (*engine)->end_cert(&context->vtable);
  (*engine)->end_chain(&context->vtable);
  if (elements[0].status == 1) facts.CommonName = cn.data();
  if (elements[1].status == 1) facts.Organization = o.data();
  if (elements[2].status == 1) facts.ApplicationUri = uri.data();
}

}  // namespace

bool ReadCertificateFacts(const std::vector<std::uint8_t>& der, CertificateFacts& facts) {
  facts = CertificateFacts();
  auto decoder = std::make_unique<br_x509_decoder_context>();
  br_x509_decoder_init(decoder.get(), nullptr, nullptr);
  br_x509_decoder_push(decoder.get(), der.data(), der.size());
  if (br_x509_decoder_get_pkey(decoder.get()) == nullptr) return false;
  facts.NotBeforeUnix = UnixOf(decoder->notbefore_days, decoder->notbefore_seconds);
  facts.NotAfterUnix = UnixOf(decoder->notafter_days, decoder->notafter_seconds);
  ReadNames(der, decoder->notbefore_days, decoder->notbefore_seconds, facts);
  return true;
}

std::string UtcTimeText(std::int64_t unixSeconds) {
  std::int64_t days = unixSeconds / kSecondsPerDay;
  std::int64_t rest = unixSeconds % kSecondsPerDay;
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  const der::CivilDate date = der::CivilFromDays(days);
  char text[48];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02lld:%02lld:%02lld UTC", static_cast<long long>(date.Year),
                date.Month, date.Day, static_cast<long long>(rest / kSecondsPerHour),
                static_cast<long long>(rest / kSecondsPerMinute % kMinutesPerHour),
                static_cast<long long>(rest % kSecondsPerMinute));
  return text;
}

}  // namespace ostrel::bridge::crypto
