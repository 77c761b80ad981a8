#pragma once
// RSA-PSS's encoding (EMSA-PSS) as Aes256_Sha256_RsaPss signs: over a
// SHA-256 digest, MGF1 with SHA-256, a salt as long as the digest. The
// padding is libtomcrypt's, since BearSSL 0.6 has none; the RSA operation on
// the encoded message stays BearSSL's (security_asymmetric.cpp).
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "security_random.h"

namespace ostrel::bridge::crypto {

constexpr std::size_t kPssSha256DigestBytes = 32;
constexpr std::size_t kPssSaltBytes = 32;
using PssSha256Digest = std::array<std::uint8_t, kPssSha256DigestBytes>;

// encoded: the message representative for a modulus of modulusBits bits, as
// many bytes as the modulus has (a leading zero where the encoding is a byte
// shorter), its salt drawn from generator. false for a modulus too small to
// hold digest and salt.
bool EncodePssSha256(const PssSha256Digest& digest, std::size_t modulusBits, SeededGenerator& generator,
                     std::vector<std::uint8_t>& encoded);

// Whether representative (what the public RSA operation gave back, as many
// bytes as the modulus has) is a PSS encoding of digest.
bool PssSha256Matches(const PssSha256Digest& digest, std::size_t modulusBits, const std::uint8_t* representative,
                      std::size_t size);

}  // namespace ostrel::bridge::crypto
