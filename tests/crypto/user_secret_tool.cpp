// What EncryptUserSecret makes of one password, for check_user_secret.py to
// decrypt with another implementation (python3-cryptography):
//   user_secret_tool [--no-random] POLICY_URI CERTIFICATE.der PASSWORD NONCE_HEX
// prints the fault's name, the algorithm URI and the secret's bytes in hex,
// one per line; exits 0 when the secret was made, 2 on a fault, 1 on misuse.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "crypto/user_token_crypto.h"

namespace {

using ostrel::bridge::crypto::EncryptedSecret;
using ostrel::bridge::crypto::RandomSource;
using ostrel::bridge::crypto::SecretFault;

// The system's generator on Linux, as the bridge's on Windows.
class UrandomSource final : public RandomSource {
 public:
  explicit UrandomSource(bool works) : works_(works) {}
  bool Fill(std::uint8_t* bytes, std::size_t size) noexcept override {
    if (!works_) return false;
    std::FILE* device = std::fopen("/dev/urandom", "rb");
    if (device == nullptr) return false;
    const bool filled = std::fread(bytes, 1, size, device) == size;
    std::fclose(device);
    return filled;
  }

 private:
  bool works_;
};

const char* FaultName(SecretFault fault) {
  switch (fault) {
    case SecretFault::None: return "None";
    case SecretFault::UnknownPolicy: return "UnknownPolicy";
    case SecretFault::BadCertificate: return "BadCertificate";
    case SecretFault::NotRsa: return "NotRsa";
    case SecretFault::KeyTooSmall: return "KeyTooSmall";
    case SecretFault::NoRandom: return "NoRandom";
  }
  return "?";
}

bool FromHex(const std::string& text, std::vector<std::uint8_t>& bytes) {
  if (text.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    if (std::sscanf(text.c_str() + i, "%2x", &value) != 1) return false;
    bytes.push_back(static_cast<std::uint8_t>(value));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  const bool noRandom = argc > 1 && std::strcmp(argv[1], "--no-random") == 0;
  if (noRandom) ++first;
  if (argc - first != 4) {
    std::fprintf(stderr, "usage: user_secret_tool [--no-random] POLICY_URI CERTIFICATE.der PASSWORD NONCE_HEX\n");
    return 1;
  }
  std::ifstream file(argv[first + 1], std::ios::binary);
  const std::vector<std::uint8_t> certificate((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::uint8_t> nonce;
  if (!file.good() && !file.eof()) return 1;
  if (!FromHex(argv[first + 3], nonce)) return 1;

  UrandomSource random(!noRandom);
  EncryptedSecret secret;
  const SecretFault fault =
      ostrel::bridge::crypto::EncryptUserSecret(argv[first], certificate, argv[first + 2], nonce, random, secret);
  std::printf("%s\n%s\n", FaultName(fault), secret.AlgorithmUri.c_str());
  for (std::uint8_t byte : secret.Bytes) std::printf("%02x", byte);
  std::printf("\n");
  return fault == SecretFault::None ? 0 : 2;
}
