/*
 * Seals and opens an RSA-protected chunk held in one vector. Sealing pads, writes the final length
 * into the header, signs, then encrypts; opening checks the length, decrypts, verifies, then
 * checks the padding, so the two must change together. Both gather their output in a second vector
 * that begins with the clear headers and move it into chunk on success. A seal that fails midway
 * can leave chunk already padded or signed.
 */
#include "security_asymmetric_chunk.h"

#include "security_asymmetric.h"
#include "security_padding.h"

namespace ostrel::bridge::crypto {
namespace {
constexpr std::size_t kMessageSizeOffset = 4;
constexpr std::size_t kMessageHeaderBytes = 8;
constexpr std::size_t kSequenceHeaderBytes = 8;
constexpr std::size_t kUint32Bytes = 4;
constexpr unsigned kByteBits = 8;

// Least significant byte first, the order ReadUint32 expects: 612 (0x264) is stored as 64 02 00
// 00.
void WriteUint32(std::uint8_t* at, std::size_t value) noexcept {
  for (std::size_t i = 0; i < kUint32Bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (kByteBits * i));
}

std::size_t ReadUint32(const std::uint8_t* at) noexcept {
  std::size_t value = 0;
  for (std::size_t i = 0; i < kUint32Bytes; ++i) value |= static_cast<std::size_t>(at[i]) << (kByteBits * i);
  return value;
}

// Both directions ask this about the receiver's key, the one that encrypts: 2048 bits gives one
// size byte, 3072 gives two.
bool NeedsExtraPadding(std::size_t encryptingKeyBits) noexcept {
  return encryptingKeyBits > kLargestKeyWithoutExtraPaddingBits;
}

ChunkFault FromPaddingFault(PaddingFault fault) noexcept {
  if (fault == PaddingFault::None) return ChunkFault::None;
  return fault == PaddingFault::SizeBeyondBody ? ChunkFault::PaddingSizeBeyondBody : ChunkFault::PaddingByteWrong;
}
}  // namespace

ChunkFault SealAsymmetricChunk(const SecurityPolicy& policy, const RsaPrivateKey& senderKey,
                               const RsaPublicKey& receiverKey, SeededGenerator& generator, std::size_t encryptedFrom,
                               std::vector<std::uint8_t>& chunk) {
  if (!policy.AsymmetricSignatureAvailable) return ChunkFault::SignatureUnavailable;
  if (encryptedFrom < kMessageHeaderBytes || chunk.size() < encryptedFrom + kSequenceHeaderBytes)
    return ChunkFault::TooShort;
  const std::size_t plainBlock = OaepPlainBlockBytes(receiverKey, policy.AsymmetricEncryption);
  const std::size_t signatureBytes = (senderKey.ModulusBits + 7) / 8;
  // A zero plainBlock has to stop here, because PaddingBytesFor takes a remainder by it and the
  // block count divides by it.
  if (plainBlock == 0 || signatureBytes == 0) return ChunkFault::RsaKeyUnusable;
  const bool extra = NeedsExtraPadding(receiverKey.Bits());
  AppendPadding(chunk, PaddingBytesFor(chunk.size() - encryptedFrom, signatureBytes, plainBlock, extra), extra);
  // The padding makes this division exact. With 108 bytes of sequence header and body, a 256-byte
  // signature and a plainBlock of 214, the 365 bytes that include the size byte need 63 more to
  // reach 428, or 2 blocks. If encryptedFrom is 100 and the receiver's modulus 256 bytes, the size
  // written is 100 + 2 * 256 = 612.
  const std::size_t blocks = (chunk.size() - encryptedFrom + signatureBytes) / plainBlock;
  // Has to come before signing, because the signature covers the header.
  WriteUint32(chunk.data() + kMessageSizeOffset, encryptedFrom + blocks * receiverKey.Bytes());
  std::vector<std::uint8_t> signature;
  if (SignRsa(senderKey, policy.AsymmetricSignature, generator, chunk.data(), chunk.size(), signature) !=
      AsymmetricFault::None)
    return ChunkFault::RsaKeyUnusable;
  chunk.insert(chunk.end(), signature.begin(), signature.end());
  std::vector<std::uint8_t> sealed(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(encryptedFrom));
  if (EncryptOaepBlocks(receiverKey, policy.AsymmetricEncryption, generator, chunk.data() + encryptedFrom,
                        chunk.size() - encryptedFrom, sealed) != AsymmetricFault::None)
    return ChunkFault::RsaKeyUnusable;
  chunk = std::move(sealed);
  return ChunkFault::None;
}

ChunkFault OpenAsymmetricChunk(const SecurityPolicy& policy, const RsaPrivateKey& receiverKey,
                               const RsaPublicKey& senderKey, std::size_t encryptedFrom,
                               std::vector<std::uint8_t>& chunk, std::size_t& bodyEnd) {
  if (!policy.AsymmetricSignatureAvailable) return ChunkFault::SignatureUnavailable;
  const std::size_t signatureBytes = senderKey.Bytes();
  if (signatureBytes == 0 || receiverKey.ModulusBits == 0) return ChunkFault::RsaKeyUnusable;
  if (encryptedFrom < kMessageHeaderBytes || chunk.size() <= encryptedFrom) return ChunkFault::TooShort;
  if (ReadUint32(chunk.data() + kMessageSizeOffset) != chunk.size()) return ChunkFault::SizeFieldWrong;
  std::vector<std::uint8_t> plain(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(encryptedFrom));
  switch (DecryptOaepBlocks(receiverKey, policy.AsymmetricEncryption, chunk.data() + encryptedFrom,
                            chunk.size() - encryptedFrom, plain)) {
    case AsymmetricFault::None: break;
    case AsymmetricFault::NotWholeBlocks: return ChunkFault::NotWholeBlocks;
    case AsymmetricFault::BlockDidNotDecrypt: return ChunkFault::RsaBlockDidNotDecrypt;
    default: return ChunkFault::RsaKeyUnusable;
  }
  const std::size_t bodyStart = encryptedFrom + kSequenceHeaderBytes;
  // One byte is the least the padding can take; the check also keeps the subtraction for
  // signatureAt from wrapping.
  if (plain.size() < bodyStart + signatureBytes + 1) return ChunkFault::TooShort;
  const std::size_t signatureAt = plain.size() - signatureBytes;
  if (VerifyRsa(senderKey, policy.AsymmetricSignature, plain.data(), signatureAt, plain.data() + signatureAt,
                signatureBytes) != AsymmetricFault::None)
    return ChunkFault::SignatureWrong;
  const bool extra = NeedsExtraPadding(receiverKey.ModulusBits);
  // The padding is looked at once the signature has matched. On a padding fault chunk keeps its
  // received bytes and bodyEnd its old value.
  const ChunkFault padding = FromPaddingFault(CheckPadding(plain.data(), bodyStart, signatureAt, extra, bodyEnd));
  if (padding == ChunkFault::None) chunk = std::move(plain);
  return padding;
}

std::size_t MaxAsymmetricBodyBytes(const SecurityPolicy& policy, const RsaPrivateKey& senderKey,
                                   const RsaPublicKey& receiverKey, std::size_t chunkBytes,
                                   std::size_t headerBytes) noexcept {
  const std::size_t plainBlock = OaepPlainBlockBytes(receiverKey, policy.AsymmetricEncryption);
  const std::size_t cipherBlock = receiverKey.Bytes();
  if (plainBlock == 0 || chunkBytes <= headerBytes) return 0;
  // Partial cipher blocks are dropped. For a chunk of 8192 bytes with 132 of headers, 8060 / 256
  // gives 31 blocks, or 6634 plain bytes at 214 each; less 8 + 256 + 1 fixed bytes, 6369 are left
  // for the body.
  const std::size_t plain = (chunkBytes - headerBytes) / cipherBlock * plainBlock;
  const std::size_t fixed = kSequenceHeaderBytes + (senderKey.ModulusBits + 7) / 8 +
                            (NeedsExtraPadding(receiverKey.Bits()) ? 2 : 1);
  return plain > fixed ? plain - fixed : 0;
}

}  // namespace ostrel::bridge::crypto
