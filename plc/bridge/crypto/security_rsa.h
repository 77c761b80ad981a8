#pragma once
// RSA keys as the security code keeps them (big-endian integers it owns),
// their making with BearSSL's key generator, and the private key's PKCS#8
// DER form, in which it is stored beside our certificate.
#include <bearssl.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "security_random.h"

namespace ostrel::bridge::crypto {

struct RsaPublicKey {
  std::vector<std::uint8_t> Modulus;
  std::vector<std::uint8_t> Exponent;
  // The modulus's length in bits, leading zero bytes and bits not counted.
  std::size_t Bits() const noexcept;
  std::size_t Bytes() const noexcept { return (Bits() + 7) / 8; }
};

struct RsaPrivateKey {
  std::uint32_t ModulusBits = 0;
  std::vector<std::uint8_t> P, Q, Dp, Dq, Iq;
  RsaPublicKey Public;
};

// BearSSL's views of the keys; they point into the keys' own bytes.
br_rsa_public_key ViewOf(const RsaPublicKey& key) noexcept;
br_rsa_private_key ViewOf(const RsaPrivateKey& key) noexcept;

constexpr std::size_t kApplicationKeyBits = 2048;
// The exponent every common tool uses: 65537.
constexpr std::uint32_t kRsaPublicExponent = 65537;

// false when BearSSL refused the size (outside 512..4096 bits).
bool GenerateRsaKey(SeededGenerator& generator, std::size_t bits, RsaPrivateKey& key);

// PKCS#8 (OneAsymmetricKey) DER around PKCS#1's RSAPrivateKey; empty when the key's private exponent
// cannot be recomputed (a key not made by BearSSL's generator may fail).
std::vector<std::uint8_t> EncodePrivateKeyPkcs8(const RsaPrivateKey& key);
// PKCS#8 or PKCS#1 RSAPrivateKey DER; false for anything else. The public
// half is recomputed where BearSSL can (keys of its own generator, whose
// primes are 3 mod 4), else left empty, to be taken from the certificate.
bool DecodePrivateKey(const std::vector<std::uint8_t>& der, RsaPrivateKey& key);

}  // namespace ostrel::bridge::crypto
