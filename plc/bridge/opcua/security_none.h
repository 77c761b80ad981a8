#pragma once
// Security None: no certificates in the OPN's header, the body in the clear,
// no padding and no signature.
#include "channel_security.h"

namespace ostrel::bridge::opcua {

class SecurityNone final : public ChannelSecurity {
 public:
  const char* PolicyUri() const noexcept override;
  void WriteAsymmetricHeader(UaWriter& writer) const override;
  bool ReadAsymmetricHeader(UaReader& reader) const override;
  std::size_t BodyRoom(std::size_t chunkBytes, std::size_t headBytes, bool asymmetric) const noexcept override;
  bool Seal(std::vector<std::uint8_t>& chunk, const ChunkLayout& layout) override;
  bool Open(const std::uint8_t* chunk, std::size_t size, const ChunkLayout& layout, const std::uint8_t*& body,
            std::size_t& bodySize) override;
};

// The one None policy: it holds nothing, so every channel may share it.
SecurityNone& NoSecurity() noexcept;

}  // namespace ostrel::bridge::opcua
