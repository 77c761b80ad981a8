#include "security_rsa.h"

namespace ostrel::bridge::crypto {
namespace {
constexpr unsigned kByteBits = 8;
constexpr std::size_t kExponentBytes = 4;

std::vector<std::uint8_t> Copy(const unsigned char* data, std::size_t size) {
  return std::vector<std::uint8_t>(data, data + size);
}

unsigned char* Mutable(const std::vector<std::uint8_t>& bytes) noexcept {
  // BearSSL's key structures are not const-qualified but only read.
  return const_cast<unsigned char*>(bytes.data());
}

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
  const br_rsa_private_key view = ViewOf(key);
  const br_rsa_compute_modulus modulusOf = br_rsa_compute_modulus_get_default();
  const std::size_t modulusBytes = modulusOf(nullptr, &view);
  if (modulusBytes == 0) return false;
  key.Public.Modulus.assign(modulusBytes, 0);
  modulusOf(key.Public.Modulus.data(), &view);
  const std::uint32_t exponent = br_rsa_compute_pubexp_get_default()(&view);
  if (exponent == 0) return false;
  key.Public.Exponent.clear();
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
  if (at == Modulus.size()) return 0;
  std::size_t bits = (Modulus.size() - at) * kByteBits;
  for (std::uint8_t top = Modulus[at]; (top & 0x80) == 0; top = static_cast<std::uint8_t>(top << 1)) --bits;
  return bits;
}

br_rsa_public_key ViewOf(const RsaPublicKey& key) noexcept {
  return br_rsa_public_key{Mutable(key.Modulus), key.Modulus.size(), Mutable(key.Exponent), key.Exponent.size()};
}

br_rsa_private_key ViewOf(const RsaPrivateKey& key) noexcept {
  return br_rsa_private_key{key.ModulusBits, Mutable(key.P),  key.P.size(),  Mutable(key.Q),
                            key.Q.size(),    Mutable(key.Dp), key.Dp.size(), Mutable(key.Dq),
                            key.Dq.size(),   Mutable(key.Iq), key.Iq.size()};
}

bool GenerateRsaKey(SeededGenerator& generator, std::size_t bits, RsaPrivateKey& key) {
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
  const br_rsa_public_key publicView = ViewOf(key.Public);
  std::uint32_t exponent = 0;
  for (std::uint8_t byte : key.Public.Exponent) exponent = (exponent << kByteBits) | byte;
  const br_rsa_compute_privexp privateExponentOf = br_rsa_compute_privexp_get_default();
  std::vector<std::uint8_t> d(privateExponentOf(nullptr, &view, exponent));
  if (d.empty() || privateExponentOf(d.data(), &view, exponent) != d.size()) return {};
  std::vector<std::uint8_t> der(br_encode_rsa_pkcs8_der(nullptr, &view, &publicView, d.data(), d.size()));
  br_encode_rsa_pkcs8_der(der.data(), &view, &publicView, d.data(), d.size());
  return der;
}

bool DecodePrivateKey(const std::vector<std::uint8_t>& der, RsaPrivateKey& key) {
  br_skey_decoder_context decoder;
  br_skey_decoder_init(&decoder);
  br_skey_decoder_push(&decoder, der.data(), der.size());
  if (br_skey_decoder_last_error(&decoder) != 0 || br_skey_decoder_key_type(&decoder) != BR_KEYTYPE_RSA) return false;
  CopyPrivate(*br_skey_decoder_get_rsa(&decoder), key);
  if (!RecomputePublic(key)) key.Public = RsaPublicKey{};
  return true;
}

}  // namespace ostrel::bridge::crypto
