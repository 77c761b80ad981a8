/*
 * Protects chunks in place with HMAC-SHA256 and, when the mode asks for it, AES-CBC. Sealing pads,
 * writes the final length, signs, then encrypts from encryptedFrom on; opening checks the length,
 * decrypts, verifies, then reads the padding. The signature is thus made over plaintext and
 * encrypted along with it. Keys are passed in and nothing is kept between calls, so the caller
 * chooses the key set of the right direction.
 */
#include "security_symmetric.h"

#include <bearssl.h>

#include "security_padding.h"

namespace ostrel::bridge::crypto {
namespace {
// The message header's MessageSize: after the type (3 bytes) and chunk type.
constexpr std::size_t kMessageSizeOffset = 4;
constexpr std::size_t kMessageHeaderBytes = 8;
constexpr std::size_t kSequenceHeaderBytes = 8;
constexpr std::size_t kAesBlockBytes = 16;
constexpr unsigned kByteBits = 8;
constexpr std::size_t kUint32Bytes = 4;

// A 24-byte key is refused. The IV has to be exactly one block, because the callers copy 16 bytes
// out of it.
bool AesKeyLengthOk(const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& iv) noexcept {
  return (key.size() == 16 || key.size() == 32) && iv.size() == kAesBlockBytes;
}

// Least significant byte first, as in ReadUint32: 160 is stored as A0 00 00 00.
void WriteUint32(std::uint8_t* at, std::size_t value) noexcept {
  for (std::size_t i = 0; i < kUint32Bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (kByteBits * i));
}

std::size_t ReadUint32(const std::uint8_t* at) noexcept {
  std::size_t value = 0;
  for (std::size_t i = 0; i < kUint32Bytes; ++i) value |= static_cast<std::size_t>(at[i]) << (kByteBits * i);
  return value;
}

// Run before a chunk is touched, so a KeyLength fault leaves it unchanged.
bool KeysFit(const SecurityPolicy& policy, const SymmetricKeys& keys) noexcept {
  return keys.SigningKey.size() == policy.DerivedSignatureKeyBytes &&
         keys.EncryptingKey.size() == policy.EncryptionKeyBytes &&
         keys.InitializationVector.size() == policy.EncryptionBlockBytes;
}

ChunkFault FromPaddingFault(PaddingFault fault) noexcept {
  switch (fault) {
    case PaddingFault::None: return ChunkFault::None;
    case PaddingFault::SizeBeyondBody: return ChunkFault::PaddingSizeBeyondBody;
    case PaddingFault::PaddingByteWrong: return ChunkFault::PaddingByteWrong;
  }
  // A value outside the enum counts as a fault, not as success.
  return ChunkFault::PaddingByteWrong;
}
}  // namespace

HmacSha256 SignHmacSha256(const std::vector<std::uint8_t>& key, const std::uint8_t* data, std::size_t size) {
  br_hmac_key_context keyContext;
  br_hmac_key_init(&keyContext, &br_sha256_vtable, key.data(), key.size());
  br_hmac_context context;
  // An output length of 0 asks BearSSL for the hash's full 32 bytes.
  br_hmac_init(&context, &keyContext, 0);
  br_hmac_update(&context, data, size);
  HmacSha256 out{};
  br_hmac_out(&context, out.data());
  return out;
}

// signature must have 32 readable bytes, as no length is passed for it.
bool VerifyHmacSha256(const std::vector<std::uint8_t>& key, const std::uint8_t* data, std::size_t size,
                      const std::uint8_t* signature) noexcept {
  const HmacSha256 expected = SignHmacSha256(key, data, size);
  std::uint8_t difference = 0;
  // Gathers the differences of all 32 bytes instead of stopping at the first, so the time taken
  // does not tell how many leading bytes matched.
  for (std::size_t i = 0; i < kHmacSha256Bytes; ++i) difference |= static_cast<std::uint8_t>(expected[i] ^ signature[i]);
  return difference == 0;
}

bool EncryptAesCbc(const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& iv, std::uint8_t* data,
                   std::size_t size) noexcept {
  // Checked before data is written, so a false return leaves it unchanged. A size of 0 passes as
  // zero blocks.
  if (!AesKeyLengthOk(key, iv) || size % kAesBlockBytes != 0) return false;
  br_aes_ct_cbcenc_keys context;
  br_aes_ct_cbcenc_init(&context, key.data(), key.size());
  std::uint8_t chain[kAesBlockBytes];
  // BearSSL overwrites the IV it is given with the chaining value, so it works on a copy and the
  // channel's IV stays fit for the next chunk.
  for (std::size_t i = 0; i < kAesBlockBytes; ++i) chain[i] = iv[i];
  br_aes_ct_cbcenc_run(&context, chain, data, size);
  return true;
}

bool DecryptAesCbc(const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& iv, std::uint8_t* data,
                   std::size_t size) noexcept {
  if (!AesKeyLengthOk(key, iv) || size % kAesBlockBytes != 0) return false;
  br_aes_ct_cbcdec_keys context;
  br_aes_ct_cbcdec_init(&context, key.data(), key.size());
  std::uint8_t chain[kAesBlockBytes];
  // A copy for the same reason as in EncryptAesCbc: the run changes it.
  for (std::size_t i = 0; i < kAesBlockBytes; ++i) chain[i] = iv[i];
  br_aes_ct_cbcdec_run(&context, chain, data, size);
  return true;
}

// The RSA faults are here too, because the asymmetric chunk code returns the same enum.
const char* DescribeChunkFault(ChunkFault fault) noexcept {
  switch (fault) {
    case ChunkFault::None: return "no fault";
    case ChunkFault::KeyLength: return "the channel's keys are not as long as the security policy asks";
    case ChunkFault::TooShort: return "the chunk is too short for its sequence header, padding and signature";
    case ChunkFault::NotWholeBlocks: return "the chunk's encrypted part is not a whole number of cipher blocks";
    case ChunkFault::SizeFieldWrong: return "the chunk's MessageSize differs from its length";
    case ChunkFault::SignatureWrong: return "the chunk's signature does not match its contents";
    case ChunkFault::PaddingSizeBeyondBody: return "the chunk's padding size reaches beyond its body";
    case ChunkFault::PaddingByteWrong: return "a padding byte of the chunk differs from the padding's size";
    case ChunkFault::RsaKeyUnusable: return "an RSA key of the channel is too small or not a key";
    case ChunkFault::RsaBlockDidNotDecrypt:
      return "an RSA block of the chunk did not decrypt (not for our key, or altered)";
    case ChunkFault::SignatureUnavailable:
      return "the security policy's RSA signatures are not available: its OpenSecureChannel chunks can be "
             "neither signed nor checked";
  }
  return "unknown chunk fault";
}

ChunkFault SealSymmetricChunk(const SecurityPolicy& policy, const SymmetricKeys& keys, ChunkProtection protection,
                              std::size_t encryptedFrom, std::vector<std::uint8_t>& chunk) {
  if (!KeysFit(policy, keys)) return ChunkFault::KeyLength;
  // The size field needs a full message header before encryptedFrom. An empty body is allowed, a
  // missing sequence header is not.
  if (encryptedFrom < kMessageHeaderBytes || chunk.size() < encryptedFrom + kSequenceHeaderBytes)
    return ChunkFault::TooShort;
  const bool encrypt = protection == ChunkProtection::SignAndEncrypt;
  // AES's key is never an RSA key beyond 2048 bits: one padding size byte.
  if (encrypt) {
    // With encryptedFrom 16 and 108 bytes after it, 4 bytes are added, so the chunk grows from 124
    // to 128.
    AppendPadding(chunk, PaddingBytesFor(chunk.size() - encryptedFrom, kHmacSha256Bytes, kAesBlockBytes, false),
                  false);
  }
  // Counts the signature before it is there, since the signature covers this field: 128 + 32 = 160
  // in the example above. Encryption in place does not change the length.
  WriteUint32(chunk.data() + kMessageSizeOffset, chunk.size() + kHmacSha256Bytes);
  const HmacSha256 signature = SignHmacSha256(keys.SigningKey, chunk.data(), chunk.size());
  chunk.insert(chunk.end(), signature.begin(), signature.end());
  if (encrypt) {
    // The padding has made this part whole blocks, 144 bytes or 9 blocks in the example, which
    // EncryptAesCbc requires.
    EncryptAesCbc(keys.EncryptingKey, keys.InitializationVector, chunk.data() + encryptedFrom,
                  chunk.size() - encryptedFrom);
  }
  return ChunkFault::None;
}

ChunkFault OpenSymmetricChunk(const SecurityPolicy& policy, const SymmetricKeys& keys, ChunkProtection protection,
                              std::size_t encryptedFrom, std::vector<std::uint8_t>& chunk, std::size_t& bodyEnd) {
  if (!KeysFit(policy, keys)) return ChunkFault::KeyLength;
  const bool encrypt = protection == ChunkProtection::SignAndEncrypt;
  const std::size_t bodyStart = encryptedFrom + kSequenceHeaderBytes;
  // The least that can hold the sequence header, the signature and, if encrypted, one padding size
  // byte: with encryptedFrom 16 that is 57 bytes, or 56 when only signed. It also keeps the later
  // subtraction for signatureAt from wrapping.
  if (encryptedFrom < kMessageHeaderBytes || chunk.size() < bodyStart + kHmacSha256Bytes + (encrypt ? 1 : 0))
    return ChunkFault::TooShort;
  if (ReadUint32(chunk.data() + kMessageSizeOffset) != chunk.size()) return ChunkFault::SizeFieldWrong;
  // Decrypts in place, so chunk holds changed bytes even if a later check fails. The key lengths
  // have passed KeysFit, which leaves the block count as the reason for a refusal.
  if (encrypt && !DecryptAesCbc(keys.EncryptingKey, keys.InitializationVector, chunk.data() + encryptedFrom,
                                chunk.size() - encryptedFrom))
    return ChunkFault::NotWholeBlocks;
  const std::size_t signatureAt = chunk.size() - kHmacSha256Bytes;
  // Comes before the padding check, so a padding fault is reported only for a chunk whose
  // signature matched.
  if (!VerifyHmacSha256(keys.SigningKey, chunk.data(), signatureAt, chunk.data() + signatureAt))
    return ChunkFault::SignatureWrong;
  // A chunk that is only signed has no padding, so its body runs up to the signature.
  if (!encrypt) {
    bodyEnd = signatureAt;
    return ChunkFault::None;
  }
  return FromPaddingFault(CheckPadding(chunk.data(), bodyStart, signatureAt, false, bodyEnd));
}

std::size_t MaxSymmetricBodyBytes(const SecurityPolicy& policy, ChunkProtection protection, std::size_t chunkBytes,
                                  std::size_t headerBytes) noexcept {
  const std::size_t overhead = headerBytes + kSequenceHeaderBytes + policy.SymmetricSignatureBytes;
  // Returning early here keeps the subtractions below from wrapping.
  if (chunkBytes <= overhead + 1) return 0;
  if (protection == ChunkProtection::Sign) return chunkBytes - overhead;
  // Whole blocks from the sequence header on, and one padding size byte.
  const std::size_t encrypted = (chunkBytes - headerBytes) / kAesBlockBytes * kAesBlockBytes;
  // With chunkBytes 8192 and headerBytes 20, the 8172 bytes left round down to 8160, and 8160 - 41
  // gives 8119 body bytes; signing alone would allow 8132.
  const std::size_t fixed = kSequenceHeaderBytes + policy.SymmetricSignatureBytes + 1;
  return encrypted > fixed ? encrypted - fixed : 0;
}

}  // namespace ostrel::bridge::crypto
