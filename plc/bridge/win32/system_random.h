#pragma once
// The system's random numbers for the bridge's cryptography: CryptGenRandom
// of the base cryptographic provider (ADVAPI32, there since Windows 95), which
// Windows XP has as well as every later Windows.
#include "crypto/user_token_crypto.h"

namespace ostrel::bridge {

class SystemRandom final : public crypto::RandomSource {
 public:
  // A provider context is taken for each fill: random numbers are wanted once
  // per session, and nothing is held between (or across an unload).
  bool Fill(std::uint8_t* bytes, std::size_t size) noexcept override;
};

}  // namespace ostrel::bridge
