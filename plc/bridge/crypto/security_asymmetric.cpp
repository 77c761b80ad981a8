/*
 * Signs and verifies with RSA over SHA-256, and encrypts and decrypts data of any length with
 * RSA-OAEP block by block. SignRsa and VerifyRsa refuse an unavailable scheme, then pass the work
 * to the PKCS#1 or the PSS pair, which hash the data themselves, so callers hand in the message
 * and not a digest. Signing replaces its output, and only on success, while the OAEP functions
 * append to theirs, so after a fault the blocks done before it are already there. Keys are lent to
 * BearSSL through ViewOf for the length of a call.
 */
#include "security_asymmetric.h"

#include <array>

#include "pss_padding.h"

namespace ostrel::bridge::crypto {
namespace {
constexpr std::size_t kSha256Bytes = br_sha256_SIZE;
constexpr std::size_t kSha1Bytes = br_sha1_SIZE;
using Sha256 = std::array<std::uint8_t, kSha256Bytes>;

// Must choose the same hash as HashBytes: one drives the padding, the other the block size worked
// out for it. In both, whatever is not Sha1 counts as SHA-256.
const br_hash_class* HashClass(OaepHash hash) noexcept {
  return hash == OaepHash::Sha1 ? &br_sha1_vtable : &br_sha256_vtable;
}

std::size_t HashBytes(OaepHash hash) noexcept { return hash == OaepHash::Sha1 ? kSha1Bytes : kSha256Bytes; }

Sha256 HashSha256(const std::uint8_t* data, std::size_t size) noexcept {
  br_sha256_context context;
  br_sha256_init(&context);
  br_sha256_update(&context, data, size);
  Sha256 out{};
  br_sha256_out(&context, out.data());
  return out;
}

AsymmetricFault SignPkcs1(const RsaPrivateKey& key, const std::uint8_t* data, std::size_t size,
                          std::vector<std::uint8_t>& signature) {
  const Sha256 hash = HashSha256(data, size);
  // BearSSL writes as many bytes as the modulus has and takes no buffer size, so the length must
  // be right here. Rounding up gives 256 for 2048 bits and 257 for 2049.
  std::vector<std::uint8_t> out((key.ModulusBits + 7) / 8);
  const br_rsa_private_key view = ViewOf(key);
  if (br_rsa_pkcs1_sign_get_default()(BR_HASH_OID_SHA256, hash.data(), hash.size(), &view, out.data()) == 0)
    return AsymmetricFault::KeyInvalid;
  signature = std::move(out);
  return AsymmetricFault::None;
}

// BearSSL's verification checks the padding and gives back the hash that was signed; it does not
// see the data. The comparison at the end is what ties the signature to the message, so both steps
// are needed.
AsymmetricFault VerifyPkcs1(const RsaPublicKey& key, const std::uint8_t* data, std::size_t size,
                            const std::uint8_t* signature, std::size_t signatureSize) {
  if (key.Bits() == 0) return AsymmetricFault::KeyInvalid;
  // Tested before BearSSL is called, so that a wrong length is told apart from a signature that
  // does not match.
  if (signatureSize != key.Bytes()) return AsymmetricFault::SignatureLength;
  Sha256 signedHash{};
  const br_rsa_public_key view = ViewOf(key);
  if (br_rsa_pkcs1_vrfy_get_default()(signature, signatureSize, BR_HASH_OID_SHA256, signedHash.size(), &view,
                                      signedHash.data()) == 0)
    return AsymmetricFault::SignatureWrong;
  return signedHash == HashSha256(data, size) ? AsymmetricFault::None : AsymmetricFault::SignatureWrong;
}

// The digest PSS-encoded (libtomcrypt), then BearSSL's private RSA operation
// on the encoding in place.
AsymmetricFault SignPss(const RsaPrivateKey& key, SeededGenerator& generator, const std::uint8_t* data,
                        std::size_t size, std::vector<std::uint8_t>& signature) {
  std::vector<std::uint8_t> out;
  // The exact bit count is passed, not the byte length, because the PSS encoding is one bit
  // shorter than the modulus.
  if (!EncodePssSha256(HashSha256(data, size), key.ModulusBits, generator, out)) return AsymmetricFault::KeyInvalid;
  const br_rsa_private_key view = ViewOf(key);
  // Works in place on a buffer of the modulus's full length, which is why the encoder adds a
  // leading zero when its encoding is a byte shorter.
  if (br_rsa_private_get_default()(out.data(), &view) == 0) return AsymmetricFault::KeyInvalid;
  signature = std::move(out);
  return AsymmetricFault::None;
}

// BearSSL's public RSA operation on a copy of the signature, then
// libtomcrypt's check of the PSS encoding it gives back.
AsymmetricFault VerifyPss(const RsaPublicKey& key, const std::uint8_t* data, std::size_t size,
                          const std::uint8_t* signature, std::size_t signatureSize) {
  if (key.Bits() == 0) return AsymmetricFault::KeyInvalid;
  if (signatureSize != key.Bytes()) return AsymmetricFault::SignatureLength;
  // The RSA operation overwrites its input, and the caller's signature is const.
  std::vector<std::uint8_t> representative(signature, signature + signatureSize);
  const br_rsa_public_key view = ViewOf(key);
  // 0 for a signature not below the modulus: no signature of this key.
  if (br_rsa_public_get_default()(representative.data(), representative.size(), &view) == 0)
    return AsymmetricFault::SignatureWrong;
  return PssSha256Matches(HashSha256(data, size), key.Bits(), representative.data(), representative.size())
             ? AsymmetricFault::None
             : AsymmetricFault::SignatureWrong;
}
}  // namespace

const char* DescribeAsymmetricFault(AsymmetricFault fault) noexcept {
  switch (fault) {
    case AsymmetricFault::None: return "no fault";
    case AsymmetricFault::KeyInvalid: return "the RSA key is not one the operation can use";
    case AsymmetricFault::NotWholeBlocks: return "the encrypted data is not a whole number of RSA blocks";
    case AsymmetricFault::BlockDidNotDecrypt: return "an RSA block did not decrypt (wrong key or altered data)";
    case AsymmetricFault::SignatureLength: return "the signature's length differs from the key's";
    case AsymmetricFault::SignatureWrong: return "the signature does not match the signed data";
    case AsymmetricFault::Unavailable: return "the signature scheme is not available";
  }
  return "unknown asymmetric fault";
}

// OAEP spends two hashes and two bytes of each block. A 2048-bit key leaves 256 - 42 = 214 bytes
// with SHA-1 and 256 - 66 = 190 with SHA-256. The comparison comes before the subtraction because
// the sizes are unsigned and would wrap round.
std::size_t OaepPlainBlockBytes(const RsaPublicKey& key, OaepHash hash) noexcept {
  const std::size_t overhead = 2 * HashBytes(hash) + 2;
  return key.Bytes() > overhead ? key.Bytes() - overhead : 0;
}

AsymmetricFault EncryptOaepBlocks(const RsaPublicKey& key, OaepHash hash, SeededGenerator& generator,
                                  const std::uint8_t* plain, std::size_t size, std::vector<std::uint8_t>& cipher) {
  const std::size_t plainBlock = OaepPlainBlockBytes(key, hash);
  // Besides marking the key as too small, this keeps a step of zero out of the loop, which would
  // then never advance.
  if (plainBlock == 0) return AsymmetricFault::KeyInvalid;
  const br_rsa_public_key view = ViewOf(key);
  const br_rsa_oaep_encrypt encrypt = br_rsa_oaep_encrypt_get_default();
  std::vector<std::uint8_t> block(key.Bytes());
  // With blocks of 214 bytes, 500 bytes go as 214, 214 and 72 and become three cipher blocks of
  // 256, 768 bytes in all. Empty input makes no block and is no fault.
  for (std::size_t at = 0; at < size; at += plainBlock) {
    const std::size_t take = size - at < plainBlock ? size - at : plainBlock;
    // The null pointer and 0 are an empty OAEP label; DecryptOaepBlocks must pass the same, or the
    // blocks do not decrypt. A return other than the full block length means that the encryption
    // failed.
    if (encrypt(generator.Prng(), HashClass(hash), nullptr, 0, &view, block.data(), block.size(), plain + at, take) !=
        block.size())
      return AsymmetricFault::KeyInvalid;
    cipher.insert(cipher.end(), block.begin(), block.end());
  }
  return AsymmetricFault::None;
}

AsymmetricFault DecryptOaepBlocks(const RsaPrivateKey& key, OaepHash hash, const std::uint8_t* cipher,
                                  std::size_t size, std::vector<std::uint8_t>& plain) {
  const std::size_t cipherBlock = (key.ModulusBits + 7) / 8;
  if (cipherBlock == 0) return AsymmetricFault::KeyInvalid;
  // Zero bytes count as whole blocks and decrypt to nothing, matching what encryption makes of
  // empty input.
  if (size % cipherBlock != 0) return AsymmetricFault::NotWholeBlocks;
  const br_rsa_private_key view = ViewOf(key);
  const br_rsa_oaep_decrypt decrypt = br_rsa_oaep_decrypt_get_default();
  std::vector<std::uint8_t> block(cipherBlock);
  for (std::size_t at = 0; at < size; at += cipherBlock) {
    // Filled anew each round, as decryption overwrites the block with its plaintext.
    block.assign(cipher + at, cipher + at + cipherBlock);
    // Goes in as the cipher block's length and comes back as the plaintext's, which may be shorter
    // in any block; just that many bytes are kept.
    std::size_t length = block.size();
    if (decrypt(HashClass(hash), nullptr, 0, &view, block.data(), &length) == 0)
      return AsymmetricFault::BlockDidNotDecrypt;
    plain.insert(plain.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(length));
  }
  return AsymmetricFault::None;
}

// The gate for both directions. SignRsa and VerifyRsa treat whatever passes it and is not PSS as
// PKCS#1 v1.5, so a scheme added here needs its own branch in each of them.
bool RsaSignatureAvailable(RsaSignatureScheme scheme) noexcept {
  return scheme == RsaSignatureScheme::Pkcs1v15Sha256 || scheme == RsaSignatureScheme::PssSha256;
}

AsymmetricFault SignRsa(const RsaPrivateKey& key, RsaSignatureScheme scheme, SeededGenerator& generator,
                        const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& signature) {
  if (!RsaSignatureAvailable(scheme)) return AsymmetricFault::Unavailable;
  // Stops a key without a usable modulus before a buffer is sized from it. VerifyRsa has no such
  // line because each of its two verifiers tests for a key of zero bits.
  if (key.ModulusBits < 2) return AsymmetricFault::KeyInvalid;
  if (scheme == RsaSignatureScheme::PssSha256) return SignPss(key, generator, data, size, signature);
  return SignPkcs1(key, data, size, signature);
}

AsymmetricFault VerifyRsa(const RsaPublicKey& key, RsaSignatureScheme scheme, const std::uint8_t* data,
                          std::size_t size, const std::uint8_t* signature, std::size_t signatureSize) {
  if (!RsaSignatureAvailable(scheme)) return AsymmetricFault::Unavailable;
  if (scheme == RsaSignatureScheme::PssSha256) return VerifyPss(key, data, size, signature, signatureSize);
  return VerifyPkcs1(key, data, size, signature, signatureSize);
}

}  // namespace ostrel::bridge::crypto
