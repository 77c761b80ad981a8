#include "security_random.h"

namespace ostrel::bridge::crypto {
namespace {
// Twice the security the policies give (128 bits for AES-128's keys), and
// the seed length SP 800-90A asks of HMAC-DRBG with SHA-256.
constexpr std::size_t kSeedBytes = 48;
}  // namespace

bool SeededGenerator::Seed(RandomSource& source) noexcept {
  std::uint8_t seed[kSeedBytes];
  if (!source.Fill(seed, sizeof seed)) return false;
  br_hmac_drbg_init(&drbg_, &br_sha256_vtable, seed, sizeof seed);
  return true;
}

}  // namespace ostrel::bridge::crypto
