/*
 * Works out, writes and checks the padding that brings a chunk's encrypted part to whole blocks.
 * The count from PaddingBytesFor includes the size bytes and AppendPadding takes them off again,
 * so both need the same extraPaddingSize, as does CheckPadding on the receiving side.
 */
#include "security_padding.h"

namespace ostrel::bridge::crypto {
namespace {
constexpr unsigned kByteBits = 8;
constexpr std::size_t kLowByte = 0xFF;
}  // namespace

std::size_t PaddingBytesFor(std::size_t plainBytes, std::size_t signatureBytes, std::size_t blockBytes,
                            bool extraPaddingSize) noexcept {
  const std::size_t sizeBytes = extraPaddingSize ? 2 : 1;
  // blockBytes must not be zero. For 108 plain bytes, a 32-byte signature and 16-byte blocks, 141
  // % 16 is 13, so 3 padding bytes and the size byte make 4, and 108 + 4 + 32 = 144 is 9 blocks.
  const std::size_t used = (plainBytes + sizeBytes + signatureBytes) % blockBytes;
  const std::size_t padding = used == 0 ? 0 : blockBytes - used;
  return sizeBytes + padding;
}

void AppendPadding(std::vector<std::uint8_t>& chunk, std::size_t paddingBytes, bool extraPaddingSize) {
  const std::size_t count = paddingBytes - (extraPaddingSize ? 2 : 1);
  const auto low = static_cast<std::uint8_t>(count & kLowByte);
  // A count of 300 (0x12C) appends 0x2C 301 times, and the extra byte after them is 0x01.
  chunk.insert(chunk.end(), count + 1, low);  // PaddingSize, then the padding bytes
  if (extraPaddingSize) chunk.push_back(static_cast<std::uint8_t>(count >> kByteBits));
}

const char* DescribePaddingFault(PaddingFault fault) noexcept {
  switch (fault) {
    case PaddingFault::None: return "no fault";
    case PaddingFault::SizeBeyondBody: return "the padding's size reaches beyond the chunk's body";
    case PaddingFault::PaddingByteWrong: return "a padding byte differs from the padding's size";
  }
  return "unknown padding fault";
}

PaddingFault CheckPadding(const std::uint8_t* chunk, std::size_t bodyStart, std::size_t paddingEnd,
                          bool extraPaddingSize, std::size_t& bodyEnd) noexcept {
  const std::size_t sizeBytes = extraPaddingSize ? 2 : 1;
  if (paddingEnd < bodyStart + sizeBytes) return PaddingFault::SizeBeyondBody;
  std::size_t end = paddingEnd;
  std::size_t count = 0;
  // Read backwards from the signature, as the high byte comes last.
  if (extraPaddingSize) count = static_cast<std::size_t>(chunk[--end]) << kByteBits;
  const std::uint8_t low = chunk[--end];  // PaddingSize
  count |= low;
  // A count that uses up the whole range is accepted and means an empty body.
  if (end - bodyStart < count) return PaddingFault::SizeBeyondBody;
  for (std::size_t at = end - count; at < end; ++at) {
    if (chunk[at] != low) return PaddingFault::PaddingByteWrong;
  }
  bodyEnd = end - count;
  return PaddingFault::None;
}

}  // namespace ostrel::bridge::crypto
