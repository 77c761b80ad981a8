#include "pss_padding.h"

#include <tomcrypt.h>

namespace ostrel::bridge::crypto {
namespace {

constexpr std::size_t kBitsPerByte = 8;

// libtomcrypt draws a salt through a PRNG descriptor and hands the read
// function only the state it was given: the state comes first here, so that
// the generator behind it is found from its address.
struct SaltSource {
  prng_state State;
  // cppcheck-suppress unusedStructMember ; read in ReadSalt, through State's address
  SeededGenerator* Generator;
};

unsigned long ReadSalt(unsigned char* out, unsigned long size, prng_state* state) {
  reinterpret_cast<SaltSource*>(state)->Generator->Fill(out, size);
  return size;
}
// The descriptor's other duties never arise: the generator is seeded before it comes here.
int NothingToDo(prng_state*) { return CRYPT_OK; }
int NoEntropy(const unsigned char*, unsigned long, prng_state*) { return CRYPT_OK; }
int NoExport(unsigned char*, unsigned long*, prng_state*) { return CRYPT_NOP; }
int NoImport(const unsigned char*, unsigned long, prng_state*) { return CRYPT_NOP; }
int NoSelfTest() { return CRYPT_NOP; }

const ltc_prng_descriptor kSaltDescriptor = {
    "seeded-generator", 0, NothingToDo, NoEntropy, NothingToDo, ReadSalt, NothingToDo, NoExport, NoImport, NoSelfTest,
};

struct DescriptorIndexes {
  int Hash;
  int Prng;
};

// libtomcrypt finds hash and PRNG by their index in its global tables, which
// registering writes: once, for every thread.
const DescriptorIndexes& Indexes() {
  static const DescriptorIndexes indexes{register_hash(&sha256_desc), register_prng(&kSaltDescriptor)};
  return indexes;
}

// The encoding has modulusBits - 1 bits: a modulus of 8k + 1 bits takes a
// byte more than its encoding, which is then zero.
std::size_t EncodedBytes(std::size_t modulusBits) { return (modulusBits - 1 + kBitsPerByte - 1) / kBitsPerByte; }
std::size_t ModulusBytes(std::size_t modulusBits) { return (modulusBits + kBitsPerByte - 1) / kBitsPerByte; }

}  // namespace

bool EncodePssSha256(const PssSha256Digest& digest, std::size_t modulusBits, SeededGenerator& generator,
                     std::vector<std::uint8_t>& encoded) {
  if (modulusBits < 2) return false;
  const DescriptorIndexes& indexes = Indexes();
  SaltSource salt{prng_state{}, &generator};
  std::vector<std::uint8_t> out(ModulusBytes(modulusBits));
  const std::size_t lead = out.size() - EncodedBytes(modulusBits);
  unsigned long written = static_cast<unsigned long>(out.size() - lead);
  if (pkcs_1_pss_encode(digest.data(), digest.size(), kPssSaltBytes, &salt.State, indexes.Prng, indexes.Hash,
                        modulusBits, out.data() + lead, &written) != CRYPT_OK ||
      written != out.size() - lead)
    return false;
  encoded = std::move(out);
  return true;
}

bool PssSha256Matches(const PssSha256Digest& digest, std::size_t modulusBits, const std::uint8_t* representative,
                      std::size_t size) {
  if (modulusBits < 2 || size != ModulusBytes(modulusBits)) return false;
  const std::size_t lead = size - EncodedBytes(modulusBits);
  if (lead != 0 && representative[0] != 0) return false;
  int valid = 0;
  return pkcs_1_pss_decode(digest.data(), digest.size(), representative + lead, size - lead, kPssSaltBytes,
                           Indexes().Hash, modulusBits, &valid) == CRYPT_OK &&
         valid == 1;
}

}  // namespace ostrel::bridge::crypto
