#pragma once
// The few DER encodings our own certificate needs (BearSSL decodes X.509 but
// writes none): a tag with its definite length, integers, OIDs given as their
// encoded bytes, strings and times. Every value is built whole, inside out.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::bridge::crypto::der {

using Bytes = std::vector<std::uint8_t>;

enum Tag : std::uint8_t {
  kBoolean = 0x01,
  kInteger = 0x02,
  kBitString = 0x03,
  kOctetString = 0x04,
  kNull = 0x05,
  kOid = 0x06,
  kUtf8String = 0x0C,
  kUtcTime = 0x17,
  kGeneralizedTime = 0x18,
  kSequence = 0x30,
  kSet = 0x31,
};

Bytes Tlv(std::uint8_t tag, const Bytes& content);
Bytes Sequence(std::initializer_list<Bytes> parts);
// A non-negative integer from its big-endian bytes (leading zeros dropped, a
// zero byte put first where the top bit would make it negative).
Bytes UnsignedInteger(const Bytes& bigEndian);
Bytes SmallInteger(std::uint8_t value);
Bytes BitString(const Bytes& content, std::uint8_t unusedBits = 0);
Bytes Null();
Bytes Boolean(bool value);
// X.509 times: UTCTime for 1950 to 2049, GeneralizedTime outside, in UTC.
Bytes Time(std::int64_t unixSeconds);

struct CivilDate {
  std::int64_t Year;
  unsigned Month, Day;
};
// The proleptic Gregorian date of a day counted from 1970-01-01.
CivilDate CivilFromDays(std::int64_t days) noexcept;

// A [n] context-specific tag: constructed (EXPLICIT) or primitive (IMPLICIT
// over a primitive type).
std::uint8_t ContextTag(std::uint8_t number, bool constructed) noexcept;

}  // namespace ostrel::bridge::crypto::der
