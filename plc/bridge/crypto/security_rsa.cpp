/*
 * Moves RSA keys between three forms: vectors the program owns, BearSSL's pointer structures, and
 * DER. Generating and decoding copy BearSSL's output into owned vectors, while encoding and
 * recomputing lend those vectors back through ViewOf. The public half is stored beside the private
 * one and can be empty after decoding, so code that needs it has to check.
 */
#include "security_rsa.h"

#include "certificate_der.h"

namespace ostrel::bridge::crypto {
namespace {
constexpr unsigned kByteBits = 8;
constexpr std::size_t kExponentBytes = 4;

const der::Bytes kRsaEncryptionOid{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};

std::size_t ModulusBytes(const RsaPrivateKey& key) noexcept { return (key.ModulusBits + 7) / 8; }

std::vector<std::uint8_t> Copy(const unsigned char* data, std::size_t size) {
  return std::vector<std::uint8_t>(data, data + size);
}

unsigned char* Mutable(const std::vector<std::uint8_t>& bytes) noexcept {
  // BearSSL's key structures are not const-qualified but only read.
  return const_cast<unsigned char*>(bytes.data());
}

// The source points into buffers local to GenerateRsaKey or into the decoder in DecodePrivateKey,
// which end with those functions, so the bytes are copied. The public half is left to the caller.
void CopyPrivate(const br_rsa_private_key& from, RsaPrivateKey& to) {
  to.ModulusBits = from.n_bitlen;
  to.P = Copy(from.p, from.plen);
  to.Q = Copy(from.q, from.qlen);
  to.Dp = Copy(from.dp, from.dplen);
  to.Dq = Copy(from.dq, from.dqlen);
  to.Iq = Copy(from.iq, from.iqlen);
}

// The modulus and the exponent from the private key's factors.
bool RecomputePublic(RsaPrivateKey& key) {
  // The view covers the private numbers and not Public, so resizing Public below does not disturb
  // it.
  const br_rsa_private_key view = ViewOf(key);
  key.Public.Modulus.assign(ModulusBytes(key), 0);
  const std::size_t modulusBytes = br_rsa_compute_modulus_get_default()(key.Public.Modulus.data(), &view);
  // Zero is BearSSL's sign that it could not compute the value.
  if (modulusBytes == 0 || modulusBytes > key.Public.Modulus.size()) return false;
  key.Public.Modulus.resize(modulusBytes);
  const std::uint32_t exponent = br_rsa_compute_pubexp_get_default()(&view);
  if (exponent == 0) return false;
  key.Public.Exponent.clear();
  // Goes from the high byte down and skips leading zeros: 65537 (0x00010001) becomes 01 00 01, its
  // middle zero kept because Exponent is no longer empty by then.
  for (std::size_t i = kExponentBytes; i-- > 0;) {
    const auto byte = static_cast<std::uint8_t>(exponent >> (kByteBits * i));
    if (byte != 0 || !key.Public.Exponent.empty()) key.Public.Exponent.push_back(byte);
  }
  return true;
}
}  // namespace

std::size_t RsaPublicKey::Bits() const noexcept {
  std::size_t at = 0;
  while (at < Modulus.size() && Modulus[at] == 0) ++at;
  // An empty or all-zero modulus has 0 bits, which the chunk code reports as an unusable key. Past
  // this point Modulus[at] has a bit set, so the loop below ends.
  if (at == Modulus.size()) return 0;
  std::size_t bits = (Modulus.size() - at) * kByteBits;
  // Takes off the top byte's leading zero bits: 00 01 FF counts 16 bits from its second byte, less
  // 7, which gives 9.
  for (std::uint8_t top = Modulus[at]; (top & 0x80) == 0; top = static_cast<std::uint8_t>(top << 1)) --bits;
  return bits;
}

// The pointers hold only while the key exists and its vectors are not resized.
br_rsa_public_key ViewOf(const RsaPublicKey& key) noexcept {
  return br_rsa_public_key{Mutable(key.Modulus), key.Modulus.size(), Mutable(key.Exponent), key.Exponent.size()};
}

br_rsa_private_key ViewOf(const RsaPrivateKey& key) noexcept {
  return br_rsa_private_key{key.ModulusBits, Mutable(key.P),  key.P.size(),  Mutable(key.Q),
                            key.Q.size(),    Mutable(key.Dp), key.Dp.size(), Mutable(key.Dq),
                            key.Dq.size(),   Mutable(key.Iq), key.Iq.size()};
}

bool GenerateRsaKey(SeededGenerator& generator, std::size_t bits, RsaPrivateKey& key) {
  // made and madePublic will point into these buffers, so both must outlive the copying below.
  std::vector<unsigned char> privateBuffer(BR_RSA_KBUF_PRIV_SIZE(bits));
  std::vector<unsigned char> publicBuffer(BR_RSA_KBUF_PUB_SIZE(bits));
  br_rsa_private_key made{};
  br_rsa_public_key madePublic{};
  if (br_rsa_keygen_get_default()(generator.Prng(), &made, privateBuffer.data(), &madePublic, publicBuffer.data(),
                                  static_cast<unsigned>(bits), kRsaPublicExponent) == 0)
    return false;
  CopyPrivate(made, key);
  key.Public.Modulus = Copy(madePublic.n, madePublic.nlen);
  key.Public.Exponent = Copy(madePublic.e, madePublic.elen);
  return true;
}

std::vector<std::uint8_t> EncodePrivateKeyPkcs8(const RsaPrivateKey& key) {
  const br_rsa_private_key view = ViewOf(key);
  std::uint32_t exponent = 0;
  // Undoes the byte form RecomputePublic writes: 01 00 01 folds back to 65537.
  for (std::uint8_t byte : key.Public.Exponent) exponent = (exponent << kByteBits) | byte;
  std::vector<std::uint8_t> d(ModulusBytes(key));
  const std::size_t dBytes = br_rsa_compute_privexp_get_default()(d.data(), &view, exponent);
  if (dBytes == 0 || dBytes > d.size()) return {};
  d.resize(dBytes);
  // Written with our DER helpers rather than br_encode_rsa_pkcs8_der, whose
  // encoding of the version (an integer of no bytes) hands memcpy a null
  // pointer, which UBSan stops at.
  const der::Bytes rsaPrivateKey = der::Sequence({
      der::SmallInteger(0),  // two-prime
      der::UnsignedInteger(key.Public.Modulus),
      der::UnsignedInteger(key.Public.Exponent),
      der::UnsignedInteger(d),
      der::UnsignedInteger(key.P),
      der::UnsignedInteger(key.Q),
      der::UnsignedInteger(key.Dp),
      der::UnsignedInteger(key.Dq),
      der::UnsignedInteger(key.Iq),
  });
  // The outer layer names the algorithm and carries the PKCS#1 structure as an octet string.
  return der::Sequence({der::SmallInteger(0), der::Sequence({kRsaEncryptionOid, der::Null()}),
                        der::Tlv(der::kOctetString, rsaPrivateKey)});
}

bool DecodePrivateKey(const std::vector<std::uint8_t>& der, RsaPrivateKey& key) {
  br_skey_decoder_context decoder;
  br_skey_decoder_init(&decoder);
  br_skey_decoder_push(&decoder, der.data(), der.size());
  // BearSSL also reports an error for input that ends early, so truncated or empty DER returns
  // false and leaves key as it was.
  if (br_skey_decoder_last_error(&decoder) != 0 || br_skey_decoder_key_type(&decoder) != BR_KEYTYPE_RSA) return false;
  CopyPrivate(*br_skey_decoder_get_rsa(&decoder), key);
  // Still a success without the public half. Clearing it removes the partly filled modulus a
  // failed attempt can leave.
  if (!RecomputePublic(key)) key.Public = RsaPublicKey{};
  return true;
}

}  // namespace ostrel::bridge::crypto
