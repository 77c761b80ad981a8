#pragma once
// The symmetric protection of a secure channel's chunks (MSG and CLO) once
// OpenSecureChannel has given the keys: Sign appends an HMAC-SHA256 over the
// whole chunk before it; SignAndEncrypt first pads the body, then signs, then
// encrypts everything from the sequence header on (the signature included)
// with AES-CBC. Opening undoes that and checks each step; any failed check is
// a fault in words, and the chunk must then be dropped with its stream.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "security_keys.h"
#include "security_policy.h"

namespace ostrel::bridge::crypto {

enum class ChunkProtection { Sign, SignAndEncrypt };

constexpr std::size_t kHmacSha256Bytes = 32;
using HmacSha256 = std::array<std::uint8_t, kHmacSha256Bytes>;

HmacSha256 SignHmacSha256(const std::vector<std::uint8_t>& key, const std::uint8_t* data, std::size_t size);
// In constant time, so that a forger learns nothing from how long it took.
bool VerifyHmacSha256(const std::vector<std::uint8_t>& key, const std::uint8_t* data, std::size_t size,
                      const std::uint8_t* signature) noexcept;

// AES-CBC in place over size bytes (a multiple of 16) with a key of 16 or 32
// bytes; false for another key or size.
bool EncryptAesCbc(const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& iv, std::uint8_t* data,
                   std::size_t size) noexcept;
bool DecryptAesCbc(const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& iv, std::uint8_t* data,
                   std::size_t size) noexcept;

enum class ChunkFault {
  None,
  KeyLength,
  TooShort,
  NotWholeBlocks,
  SizeFieldWrong,
  SignatureWrong,
  PaddingSizeBeyondBody,
  PaddingByteWrong,
  RsaKeyUnusable,
  RsaBlockDidNotDecrypt,
  SignatureUnavailable,  // an OPN chunk under a policy whose RSA signatures no library here has
};
const char* DescribeChunkFault(ChunkFault fault) noexcept;

// chunk holds the message header (its MessageSize is set here to the length
// sealed), the security header, the sequence header from encryptedFrom on,
// then the body. Appends padding and signature and encrypts as protection
// asks.
ChunkFault SealSymmetricChunk(const SecurityPolicy& policy, const SymmetricKeys& keys, ChunkProtection protection,
                              std::size_t encryptedFrom, std::vector<std::uint8_t>& chunk);

// A chunk as received, with the same layout: decrypted in place, its
// signature and padding checked; on success bodyEnd is where its body ends
// (the padding and signature follow, still in the vector).
ChunkFault OpenSymmetricChunk(const SecurityPolicy& policy, const SymmetricKeys& keys, ChunkProtection protection,
                              std::size_t encryptedFrom, std::vector<std::uint8_t>& chunk, std::size_t& bodyEnd);

// The most body bytes a chunk of chunkBytes takes when headerBytes come
// before the sequence header: what a sender splits its messages by.
std::size_t MaxSymmetricBodyBytes(const SecurityPolicy& policy, ChunkProtection protection, std::size_t chunkBytes,
                                  std::size_t headerBytes) noexcept;

}  // namespace ostrel::bridge::crypto
