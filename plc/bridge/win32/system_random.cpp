#include "system_random.h"

#include <windows.h>
#include <wincrypt.h>

namespace ostrel::bridge {

bool SystemRandom::Fill(std::uint8_t* bytes, std::size_t size) noexcept {
  HCRYPTPROV provider = 0;
  // No key container (VERIFYCONTEXT) and never a dialog (SILENT): a process
  // without a user profile gets random numbers too.
  if (!CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT | CRYPT_SILENT)) {
    return false;
  }
  bool filled = true;
  // CryptGenRandom takes a DWORD count: a larger request goes in pieces.
  constexpr std::size_t kMostPerCall = 0x10000;
  for (std::size_t done = 0; done < size && filled;) {
    const std::size_t piece = size - done < kMostPerCall ? size - done : kMostPerCall;
    filled = CryptGenRandom(provider, static_cast<DWORD>(piece), bytes + done) != FALSE;
    done += piece;
  }
  CryptReleaseContext(provider, 0);
  return filled;
}

}  // namespace ostrel::bridge
