/*
 * Builds DER elements as byte vectors. Contents are encoded first and then wrapped, since the
 * length in front of them must already be known; each builder of a whole element ends in Tlv,
 * which puts the tag and the length before the content. Time splits its seconds into a day and a
 * time of day and has CivilFromDays turn the day into a date. Nothing is kept between calls.
 */
#include "certificate_der.h"

#include <cstdio>

namespace ostrel::bridge::crypto::der {
namespace {
constexpr std::size_t kShortLengthLimit = 0x80;
constexpr std::uint8_t kLongLengthFlag = 0x80;
constexpr unsigned kByteBits = 8;
constexpr std::uint8_t kContextClass = 0x80;
constexpr std::uint8_t kConstructed = 0x20;
constexpr std::int64_t kSecondsPerDay = 86400;
constexpr int kFirstUtcTimeYear = 1950;
constexpr int kLastUtcTimeYear = 2049;
constexpr int kCenturyYears = 100;

// Below 128 the length is its own byte; from there on, a byte with the top bit set counts the
// big-endian length bytes that follow: 300 becomes 82 01 2C.
void AppendLength(Bytes& out, std::size_t length) {
  if (length < kShortLengthLimit) {
    out.push_back(static_cast<std::uint8_t>(length));
    return;
  }
  Bytes digits;
  for (std::size_t rest = length; rest != 0; rest >>= kByteBits) digits.insert(digits.begin(), rest & 0xFF);
  out.push_back(static_cast<std::uint8_t>(kLongLengthFlag | digits.size()));
  out.insert(out.end(), digits.begin(), digits.end());
}

}  // namespace

// The proleptic Gregorian date of a day counted from 1970-01-01, by eras of
// 400 years (146097 days), so that every leap rule falls out of the counts.
CivilDate CivilFromDays(std::int64_t days) noexcept {
  days += 719468;  // from 0000-03-01, so that a leap day ends its year
  // Division truncates toward zero, so negative days are shifted first: day -1 falls in era -1 as
  // day 146096, not in era 0 at a negative day.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  // Leap days are taken out before dividing by 365. On an era's last day, 146096, this gives
  // 145999 / 365 = 399; without the last term it would be year 400.
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned monthFromMarch = (5 * dayOfYear + 2) / 153;
  const unsigned day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
  const unsigned month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
  const std::int64_t year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
  return CivilDate{year, month, day};
}

Bytes Tlv(std::uint8_t tag, const Bytes& content) {
  Bytes out{tag};
  AppendLength(out, content.size());
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Bytes Sequence(std::initializer_list<Bytes> parts) {
  Bytes content;
  for (const Bytes& part : parts) content.insert(content.end(), part.begin(), part.end());
  return Tlv(kSequence, content);
}

Bytes UnsignedInteger(const Bytes& bigEndian) {
  std::size_t first = 0;
  while (first + 1 < bigEndian.size() && bigEndian[first] == 0) ++first;
  Bytes content(bigEndian.begin() + static_cast<std::ptrdiff_t>(first), bigEndian.end());
  // Empty input becomes zero, and the next line needs a first byte to test.
  if (content.empty()) content.push_back(0);
  if ((content[0] & 0x80) != 0) content.insert(content.begin(), 0);
  return Tlv(kInteger, content);
}

Bytes SmallInteger(std::uint8_t value) { return UnsignedInteger(Bytes{value}); }

Bytes BitString(const Bytes& content, std::uint8_t unusedBits) {
  Bytes withCount{unusedBits};
  withCount.insert(withCount.end(), content.begin(), content.end());
  return Tlv(kBitString, withCount);
}

Bytes Null() { return Tlv(kNull, {}); }

Bytes Boolean(bool value) { return Tlv(kBoolean, Bytes{static_cast<std::uint8_t>(value ? 0xFF : 0x00)}); }

Bytes Time(std::int64_t unixSeconds) {
  std::int64_t days = unixSeconds / kSecondsPerDay;
  std::int64_t seconds = unixSeconds % kSecondsPerDay;
  // Before 1970 the remainder is negative: -1 becomes second 86399 of day -1, which is 1969-12-31
  // 23:59:59.
  if (seconds < 0) {
    seconds += kSecondsPerDay;
    --days;
  }
  const CivilDate date = CivilFromDays(days);
  const unsigned hour = static_cast<unsigned>(seconds / 3600);
  const unsigned minute = static_cast<unsigned>(seconds / 60 % 60);
  const unsigned second = static_cast<unsigned>(seconds % 60);
  const bool utcTime = date.Year >= kFirstUtcTimeYear && date.Year <= kLastUtcTimeYear;
  char text[32];
  if (utcTime) {
    std::snprintf(text, sizeof text, "%02u%02u%02u%02u%02u%02uZ", static_cast<unsigned>(date.Year % kCenturyYears),
                  date.Month, date.Day, hour, minute, second);
  } else {
    std::snprintf(text, sizeof text, "%04u%02u%02u%02u%02u%02uZ", static_cast<unsigned>(date.Year), date.Month,
                  date.Day, hour, minute, second);
  }
  const std::string written(text);
  return Tlv(utcTime ? kUtcTime : kGeneralizedTime, Bytes(written.begin(), written.end()));
}

// number must stay below 31: it shares the byte with the class and constructed bits, and 31
// announces a longer tag. Number 3, constructed, gives A3.
std::uint8_t ContextTag(std::uint8_t number, bool constructed) noexcept {
  return static_cast<std::uint8_t>(kContextClass | (constructed ? kConstructed : 0) | number);
}

}  // namespace ostrel::bridge::crypto::der
