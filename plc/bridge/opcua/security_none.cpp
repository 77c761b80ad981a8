/*
 * Passes chunks through with no cryptography: the security header gets two null fields, sealing
 * only fills in the chunk's length, and opening works out where the body starts and ends. No state
 * is kept between calls, so they need no setup and one shared object serves every caller.
 */
#include "security_none.h"

#include "ua_tcp.h"

namespace ostrel::bridge::opcua {

const char* SecurityNone::PolicyUri() const noexcept { return kSecurityPolicyNoneUri; }

void SecurityNone::WriteAsymmetricHeader(UaWriter& writer) const {
  writer.WriteBytes(std::nullopt);  // no sender certificate
  writer.WriteBytes(std::nullopt);  // no receiver thumbprint
}

// A server may send empty strings where null is meant: neither is checked.
bool SecurityNone::ReadAsymmetricHeader(UaReader& reader) const {
  reader.SkipBytes();
  reader.SkipBytes();
  return reader.Ok();
}

// With nothing added after the body, 8192 bytes less a 24-byte head leave 8168; a head that fills
// the chunk gives 0, as the unsigned subtraction would wrap.
std::size_t SecurityNone::BodyRoom(std::size_t chunkBytes, std::size_t headBytes, bool asymmetric) const noexcept {
  (void)asymmetric;
  return chunkBytes > headBytes ? chunkBytes - headBytes : 0;
}

bool SecurityNone::Seal(std::vector<std::uint8_t>& chunk, const ChunkLayout& layout) {
  (void)layout;
  UaWriter writer(chunk);
  // The length is known only once the body is in, so it is patched last.
  writer.PatchUInt32(kMessageSizeAt, static_cast<std::uint32_t>(chunk.size()));
  return true;
}

bool SecurityNone::Open(const std::uint8_t* chunk, std::size_t size, const ChunkLayout& layout,
                        const std::uint8_t*& body, std::size_t& bodySize) {
  if (layout.BodyFrom > size) return false;
  // Points into the caller's buffer without a copy, so body lives only as long as chunk does.
  body = chunk + layout.BodyFrom;
  bodySize = size - layout.BodyFrom;
  return true;
}

SecurityNone& NoSecurity() noexcept {
  static SecurityNone none;
  return none;
}

}  // namespace ostrel::bridge::opcua
