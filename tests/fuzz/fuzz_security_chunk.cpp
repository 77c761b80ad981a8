// The symmetric chunk's opening on any bytes a server could send: the size
// and block checks, the decryption, the signature's place and the padding's
// check, under each policy and both modes. The keys come from the nonces
// tests/crypto/crypto_samples.cpp seals its chunks with, so the seeds (its
// sealed chunks) open and the fuzzer reaches past the signature by mutating
// their padding only where it finds a way. Also the padding check alone on
// the input, which no signature shields. Checked: what opens has its body
// within the chunk, after the sequence header and before padding and
// signature.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "security_keys.h"
#include "security_padding.h"
#include "security_symmetric.h"

namespace crypto = ostrel::bridge::crypto;

namespace {

constexpr std::size_t kEncryptedFrom = 16;
constexpr std::size_t kSequenceHeaderBytes = 8;
constexpr std::size_t kNonceBytes = 32;

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz_security_chunk: %s\n", what);
  std::abort();
}

std::vector<std::uint8_t> Pattern(unsigned seed) {
  std::vector<std::uint8_t> bytes(kNonceBytes);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * seed + seed);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (std::size_t p = 0; p < crypto::kSecurityPolicyCount; ++p) {
    const crypto::SecurityPolicy& policy = crypto::SecurityPolicies()[p];
    crypto::ChannelKeys keys;
    crypto::DeriveChannelKeys(policy, Pattern(3), Pattern(5), keys);
    for (crypto::ChunkProtection protection : {crypto::ChunkProtection::Sign, crypto::ChunkProtection::SignAndEncrypt}) {
      std::vector<std::uint8_t> chunk(data, data + size);
      std::size_t bodyEnd = 0;
      if (crypto::OpenSymmetricChunk(policy, keys.Client, protection, kEncryptedFrom, chunk, bodyEnd) ==
          crypto::ChunkFault::None) {
        Check(bodyEnd >= kEncryptedFrom + kSequenceHeaderBytes, "a body before its sequence header");
        Check(bodyEnd + policy.SymmetricSignatureBytes <= size, "a body over its signature");
      }
    }
  }
  for (bool extra : {false, true}) {
    std::size_t bodyEnd = 0;
    if (crypto::CheckPadding(data, 0, size, extra, bodyEnd) == crypto::PaddingFault::None)
      Check(bodyEnd < size, "padding of no bytes");
  }
  return 0;
}
