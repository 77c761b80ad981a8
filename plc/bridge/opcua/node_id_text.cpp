#include "node_id_text.h"

#include <cstddef>

namespace ostrel::bridge::opcua {

namespace {

constexpr std::uint32_t kMaxNamespaceIndex = 0xFFFF;
constexpr std::size_t kGuidTextLength = 36;
// Where the GUID's text has its dashes: 8-4-4-4-12 hex digits.
constexpr std::size_t kGuidDashes[] = {8, 13, 18, 23};
constexpr unsigned kBase64BitsPerChar = 6;
constexpr unsigned kBitsPerByte = 8;
constexpr int kNoDigit = -1;
constexpr unsigned kDecimalBase = 10;

bool StartsWith(const std::string& text, const char* prefix) noexcept {
  return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// A decimal number of at most max, digits only.
bool ParseDecimal(const std::string& text, std::uint32_t max, std::uint32_t& value) noexcept {
  if (text.empty()) return false;
  std::uint64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * kDecimalBase + static_cast<unsigned>(c - '0');
    if (number > max) return false;
  }
  value = static_cast<std::uint32_t>(number);
  return true;
}

int HexDigit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return kNoDigit;
}

bool IsDashAt(std::size_t position) noexcept {
  for (std::size_t dash : kGuidDashes)
    if (dash == position) return true;
  return false;
}

// "C496578A-0DFE-4B8F-870A-745238C6AEAE": Data1, Data2, Data3 as numbers,
// then the eight bytes of Data4 in the order written.
bool ParseGuid(const std::string& text, Guid& guid) noexcept {
  if (text.size() != kGuidTextLength) return false;
  std::uint8_t bytes[kGuidBytes] = {};
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (IsDashAt(i)) {
      if (text[i] != '-') return false;
      continue;
    }
    const int digit = HexDigit(text[i]);
    if (digit == kNoDigit) return false;
    bytes[nibble / 2] = static_cast<std::uint8_t>(bytes[nibble / 2] << 4 | digit);
    ++nibble;
  }
  guid.Data1 = static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
               static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
  guid.Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
  guid.Data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
  for (std::size_t i = 0; i < sizeof guid.Data4; ++i) guid.Data4[i] = bytes[8 + i];
  return true;
}

int Base64Value(char c) noexcept {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return kNoDigit;
}

// The identifier after the namespace part: "i=", "s=", "g=", "b=", or a bare string.
bool ParseIdentifier(const std::string& text, NodeId& id, std::string& why) {
  if (StartsWith(text, "i=")) {
    id.Type = IdType::Numeric;
    if (ParseDecimal(text.substr(2), UINT32_MAX, id.Numeric)) return true;
    why = "i= takes a number from 0 to 4294967295";
    return false;
  }
  if (StartsWith(text, "s=")) {
    id.Type = IdType::String;
    id.Text = text.substr(2);
    if (!id.Text.empty()) return true;
    why = "s= is empty";
    return false;
  }
  if (StartsWith(text, "g=")) {
    id.Type = IdType::Guid;
    if (ParseGuid(text.substr(2), id.GuidId)) return true;
    why = "g= takes a GUID as 8-4-4-4-12 hex digits";
    return false;
  }
  if (StartsWith(text, "b=")) {
    id.Type = IdType::Opaque;
    if (DecodeBase64(text.substr(2), id.Text) && !id.Text.empty()) return true;
    why = "b= takes base64 text";
    return false;
  }
  id.Type = IdType::String;
  id.Text = text;
  return true;
}

}  // namespace

bool DecodeBase64(const std::string& text, std::string& bytes) {
  bytes.clear();
  std::uint32_t bits = 0;
  unsigned pending = 0;
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == '=') --end;
  if (text.size() - end > 2 || (text.size() != end && text.size() % 4 != 0)) return false;
  for (std::size_t i = 0; i < end; ++i) {
    const int value = Base64Value(text[i]);
    if (value == kNoDigit) return false;
    bits = bits << kBase64BitsPerChar | static_cast<std::uint32_t>(value);
    pending += kBase64BitsPerChar;
    if (pending >= kBitsPerByte) {
      pending -= kBitsPerByte;
      bytes.push_back(static_cast<char>(bits >> pending & 0xFF));
    }
  }
  // A lone sixth bit group cannot end a byte: one character too many.
  return pending < kBase64BitsPerChar;
}

bool ParseNodeIdText(const std::string& text, NodeIdText& parsed, std::string& why) {
  parsed = NodeIdText();
  if (text.empty()) {
    why = "no node id";
    return false;
  }
  std::string identifier = text;
  const bool byIndex = StartsWith(text, "ns=");
  const bool byUri = StartsWith(text, "nsu=");
  if (byIndex || byUri) {
    const std::size_t separator = text.find(';');
    if (separator == std::string::npos) {
      why = "the namespace is not followed by ';' and an identifier";
      return false;
    }
    const std::string ns = text.substr(byIndex ? 3 : 4, separator - (byIndex ? 3 : 4));
    identifier = text.substr(separator + 1);
    if (byIndex) {
      std::uint32_t index = 0;
      if (!ParseDecimal(ns, kMaxNamespaceIndex, index)) {
        why = "ns= takes a namespace index from 0 to 65535";
        return false;
      }
      parsed.Source = NamespaceSource::Index;
      parsed.Id.Namespace = static_cast<std::uint16_t>(index);
    } else {
      if (ns.empty()) {
        why = "nsu= names no namespace URI";
        return false;
      }
      parsed.Source = NamespaceSource::Uri;
      parsed.NamespaceUri = ns;
    }
    if (!(StartsWith(identifier, "i=") || StartsWith(identifier, "s=") || StartsWith(identifier, "g=") ||
          StartsWith(identifier, "b="))) {
      why = "after the namespace comes i=, s=, g= or b=";
      return false;
    }
  }
  return ParseIdentifier(identifier, parsed.Id, why);
}

}  // namespace ostrel::bridge::opcua
