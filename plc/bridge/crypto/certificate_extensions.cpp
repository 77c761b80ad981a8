/*
 * Finds the issuer and the extensions of a DER certificate by walking its nested elements in their
 * fixed order. A DerCursor steps over one whole element at a time, and Inside opens a second
 * cursor confined to an element's contents; both count offsets from the start of the same buffer,
 * so the spans found can be used on it directly. Each level ends with an AtEnd test, which is what
 * refuses leftover bytes. ReadExtendedKeyUsage walks an extension's value the same way, with
 * offsets counted from that value.
 */
#include "certificate_extensions.h"

#include "certificate_der.h"

namespace ostrel::bridge::crypto {
namespace {
using der::kBitString;
using der::kBoolean;
using der::kInteger;
using der::kOctetString;
using der::kOid;
using der::kSequence;
constexpr std::uint8_t kVersionTag = 0xA0;        // [0] EXPLICIT
constexpr std::uint8_t kIssuerUniqueIdTag = 0x81;  // [1] IMPLICIT BIT STRING
constexpr std::uint8_t kSubjectUniqueIdTag = 0x82;  // [2] IMPLICIT BIT STRING
constexpr std::uint8_t kExtensionsTag = 0xA3;     // [3] EXPLICIT
constexpr std::uint8_t kHighTagNumber = 0x1F;
constexpr std::uint8_t kLongLength = 0x80;
constexpr std::size_t kMaxLengthBytes = 4;  // no certificate comes near 4 GiB
constexpr unsigned kByteBits = 8;

// One element read: its tag, and where its contents are.
struct Tlv {
  std::uint8_t Tag = 0;
  std::size_t Start = 0;  // the tag's offset
  std::size_t ContentAt = 0;
  std::size_t ContentSize = 0;
  std::size_t End() const noexcept { return ContentAt + ContentSize; }
};

// Reads DER elements one after another within [at, end) of a buffer.
class DerCursor {
 public:
  DerCursor(const std::uint8_t* data, std::size_t at, std::size_t end) noexcept : data_(data), at_(at), end_(end) {}

  bool AtEnd() const noexcept { return at_ == end_; }
  bool PeekTag(std::uint8_t& tag) const noexcept {
    if (AtEnd()) return false;
    tag = data_[at_];
    return true;
  }

  // Moves the cursor only on success, though element may be partly written on failure. at_ never
  // passes end_, so the unsigned subtractions here cannot wrap.
  bool Read(Tlv& element) noexcept {
    if (end_ - at_ < 2) return false;
    element.Start = at_;
    element.Tag = data_[at_];
    if ((element.Tag & kHighTagNumber) == kHighTagNumber) return false;
    std::size_t at = at_ + 1;
    std::size_t size = data_[at++];
    if (size >= kLongLength) {
      const std::size_t count = size - kLongLength;
      // A count of 0 is the indefinite form, and a leading zero byte means the length was not
      // minimal. The bounds test comes before data_[at] is read. For 82 01 2C the count is 2 and
      // the size 300.
      if (count == 0 || count > kMaxLengthBytes || end_ - at < count || data_[at] == 0) return false;
      size = 0;
      for (std::size_t i = 0; i < count; ++i) size = (size << kByteBits) | data_[at++];
      if (size < kLongLength) return false;  // the short form was due
    }
    // Compares with what is left instead of adding size to at, a sum that could wrap where size_t
    // has 32 bits.
    if (end_ - at < size) return false;
    element.ContentAt = at;
    element.ContentSize = size;
    at_ = at + size;
    return true;
  }

  // On another tag the cursor has already moved past the element, so false means give up, not try
  // a different tag; SkipIf peeks for that reason.
  bool Read(std::uint8_t tag, Tlv& element) noexcept { return Read(element) && element.Tag == tag; }

  // Leaves out an element with the tag given, if it is next.
  bool SkipIf(std::uint8_t tag) noexcept {
    std::uint8_t next = 0;
    // An absent element is a success; false is left for one that is there but cannot be read.
    if (!PeekTag(next) || next != tag) return true;
    Tlv skipped;
    return Read(skipped);
  }

  DerCursor Inside(const Tlv& element) const noexcept {
    return DerCursor(data_, element.ContentAt, element.End());
  }

 private:
  const std::uint8_t* data_;
  std::size_t at_;
  std::size_t end_;
};

bool ReadExtension(const std::uint8_t* data, DerCursor cursor, CertificateExtension& extension) {
  Tlv oid, field;
  if (!cursor.Read(kOid, oid) || oid.ContentSize == 0) return false;
  extension.Oid.assign(data + oid.ContentAt, data + oid.End());
  if (!cursor.Read(field)) return false;
  if (field.Tag == kBoolean) {
    if (field.ContentSize != 1) return false;
    extension.CriticalWritten = true;
    extension.CriticalValueAt = field.ContentAt;
    extension.Critical = data[field.ContentAt] != 0;
    // The flag was optional, so field is read again and must now hold the OCTET STRING that the
    // test below expects in either case.
    if (!cursor.Read(field)) return false;
  }
  if (field.Tag != kOctetString || !cursor.AtEnd()) return false;
  extension.Value = {field.ContentAt, field.ContentSize};
  return true;
}

// Keeps the extensions in their written order, duplicates included, and accepts an empty list. On
// failure those already read stay in the vector; ReadCertificateLayout clears them.
bool ReadExtensions(const std::uint8_t* data, DerCursor cursor, std::vector<CertificateExtension>& extensions) {
  Tlv list;
  if (!cursor.Read(kSequence, list) || !cursor.AtEnd()) return false;
  DerCursor items = cursor.Inside(list);
  while (!items.AtEnd()) {
    Tlv item;
    CertificateExtension extension;
    if (!items.Read(kSequence, item) || !ReadExtension(data, items.Inside(item), extension)) return false;
    extensions.push_back(std::move(extension));
  }
  return true;
}

// TBSCertificate: version, serial, signature, issuer, validity, subject,
// subjectPublicKeyInfo, the unique ids, then the extensions, if any.
bool ReadTbs(const std::uint8_t* data, DerCursor tbs, CertificateLayout& layout) {
  Tlv field;
  if (!tbs.SkipIf(kVersionTag)) return false;
  // The serial and the signature algorithm are read only to step over them, so one variable serves
  // both.
  if (!tbs.Read(kInteger, field) || !tbs.Read(kSequence, field)) return false;
  Tlv issuer;
  if (!tbs.Read(kSequence, issuer)) return false;
  layout.Issuer = {issuer.Start, issuer.End() - issuer.Start};
  Tlv validity, subject, publicKey;
  if (!tbs.Read(kSequence, validity) || !tbs.Read(kSequence, subject) || !tbs.Read(kSequence, publicKey))
    return false;
  if (!tbs.SkipIf(kIssuerUniqueIdTag) || !tbs.SkipIf(kSubjectUniqueIdTag)) return false;
  // Extensions are optional: a certificate that ends here is well formed and leaves the list
  // empty.
  if (tbs.AtEnd()) return true;
  Tlv extensions;
  if (!tbs.Read(kExtensionsTag, extensions) || !tbs.AtEnd()) return false;
  return ReadExtensions(data, tbs.Inside(extensions), layout.Extensions);
}
}  // namespace

bool ReadCertificateLayout(const std::vector<std::uint8_t>& der, CertificateLayout& layout) {
  layout = CertificateLayout{};
  DerCursor whole(der.data(), 0, der.size());
  Tlv certificate, tbs;
  if (!whole.Read(kSequence, certificate) || !whole.AtEnd()) return false;
  // TBSCertificate, signatureAlgorithm, signatureValue and no more.
  DerCursor parts = whole.Inside(certificate);
  Tlv algorithm, signature;
  if (parts.Read(kSequence, tbs) && ReadTbs(der.data(), parts.Inside(tbs), layout) &&
      parts.Read(kSequence, algorithm) && parts.Read(kBitString, signature) && parts.AtEnd())
    return true;
  // ReadTbs may have filled in the issuer and some extensions before a later part failed, so the
  // caller gets an empty layout instead of half of one.
  layout = CertificateLayout{};
  return false;
}

bool ReadExtendedKeyUsage(const std::uint8_t* value, std::size_t size,
                          std::vector<std::vector<std::uint8_t>>& purposes) {
  purposes.clear();
  DerCursor whole(value, 0, size);
  Tlv list;
  if (!whole.Read(kSequence, list) || !whole.AtEnd() || list.ContentSize == 0) return false;
  DerCursor items = whole.Inside(list);
  while (!items.AtEnd()) {
    Tlv oid;
    if (!items.Read(kOid, oid) || oid.ContentSize == 0) {
      // Drops the purposes gathered before the bad element, so that a failed read leaves none
      // behind.
      purposes.clear();
      return false;
    }
    purposes.emplace_back(value + oid.ContentAt, value + oid.End());
  }
  return true;
}

}  // namespace ostrel::bridge::crypto
