#pragma once
// BearSSL's generators (key generation, OAEP, certificate serial
// numbers) draw from an HMAC-DRBG, seeded here from a RandomSource: the
// system's generator in the bridge, a fixed sequence in tests.
#include <bearssl.h>

#include "user_token_crypto.h"

namespace ostrel::bridge::crypto {

class SeededGenerator {
 public:
  // false when the source gave nothing: the generator must then not be used.
  bool Seed(RandomSource& source) noexcept;
  const br_prng_class** Prng() noexcept { return &drbg_.vtable; }
  void Fill(std::uint8_t* bytes, std::size_t size) noexcept { br_hmac_drbg_generate(&drbg_, bytes, size); }

 private:
  br_hmac_drbg_context drbg_{};
};

}  // namespace ostrel::bridge::crypto
