#pragma once
// The padding of an encrypted OPC UA chunk, between its body and its
// signature: PaddingSize (one byte), that many padding bytes of that same
// value, and, when the key that encrypts the chunk has more than 2048 bits,
// ExtraPaddingSize (the high byte of a 16-bit count; the padding bytes and
// PaddingSize then hold its low byte). With it, the encrypted part (sequence
// header, body, padding, signature) fills whole cipher blocks.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrel::bridge::crypto {

// RSA keys beyond this size need ExtraPaddingSize, since a block of theirs
// may need more padding bytes than one byte counts.
constexpr std::size_t kLargestKeyWithoutExtraPaddingBits = 2048;

// The bytes to append after plainBytes (from the sequence header through the
// body) so that the padding and then signatureBytes end on a blockBytes
// boundary, the size bytes included.
std::size_t PaddingBytesFor(std::size_t plainBytes, std::size_t signatureBytes, std::size_t blockBytes,
                            bool extraPaddingSize) noexcept;
void AppendPadding(std::vector<std::uint8_t>& chunk, std::size_t paddingBytes, bool extraPaddingSize);

enum class PaddingFault { None, SizeBeyondBody, PaddingByteWrong };
const char* DescribePaddingFault(PaddingFault fault) noexcept;

// The padding that ends at paddingEnd (where the signature starts), checked
// byte for byte; bodyStart is the first byte it may not reach into. On
// success bodyEnd is where the body ends.
PaddingFault CheckPadding(const std::uint8_t* chunk, std::size_t bodyStart, std::size_t paddingEnd,
                          bool extraPaddingSize, std::size_t& bodyEnd) noexcept;

}  // namespace ostrel::bridge::crypto
