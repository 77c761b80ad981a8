// The security policies' table and the channel keys derived from the nonces
// with P_SHA256, against values Python's hmac and hashlib computed once:
//   def p_sha256(secret, seed, n):
//       out, a = b"", seed
//       while len(out) < n:
//           a = hmac.new(secret, a, sha256).digest(); out += hmac.new(secret, a + seed, sha256).digest()
//       return out[:n]
//   client = p_sha256(server_nonce, client_nonce, 80); server = p_sha256(client_nonce, server_nonce, 80)
// with client_nonce = bytes(range(32)) and server_nonce = bytes(range(0x20, 0x40)).
#include <gtest/gtest.h>

#include <string>

#include "crypto_test_random.h"
#include "security_keys.h"
#include "security_policy.h"

namespace ostrel::bridge::crypto {
namespace {
using testing::Counting;
using testing::FromHex;

// The tests pin the policy table entry by entry, then check that key derivation cuts its output
// where the table's lengths say. Each expected stream is 80 bytes in hex, enough for the longest
// set: 32 signing, 32 encrypting and 16 for the initialization vector. Part() cuts the expected
// pieces out of a stream, and FindSecurityPolicyByName supplies the lengths, so a wrong table
// entry also shows up in the derivation test. Nonces of a wrong length must be refused with a
// fault naming the side.
const char* kClientStream =
    "dd585db0c102dd1a4c1ed4dd195606dec3f7a1c789afca78f9479ed3a5d668afce49cb8f1c65a827f412c48e71c9f9cb"
    "3b5c2ee2fc2e4b3bd46d4098b5e45475a77832c6215b6e7ab85f2e668be7aeff";
const char* kServerStream =
    "b72593c43fee5fafa0256cd6bb904ff40c066a225db95f66dd744e20858a2220ddf75067e3d76ac714c08e24eabd85ff"
    "425d7f5fb25e6e083b94b174e29db89bc513e9172274d5ed54e52a3552901ae0";

// The range must lie within the stream, as nothing here checks it: from + size may be at most 80
// for the two streams above.
std::vector<std::uint8_t> Part(const char* hex, std::size_t from, std::size_t size) {
  const std::vector<std::uint8_t> stream = FromHex(hex);
  return std::vector<std::uint8_t>(stream.begin() + static_cast<std::ptrdiff_t>(from),
                                   stream.begin() + static_cast<std::ptrdiff_t>(from + size));
}

// The expected values given policy by policy. Lengths that are the same for all rows are compared
// with plain numbers in the loop instead.
struct PolicyRow {
  const char* Name;
  const char* Uri;
  OaepHash Encryption;
  RsaSignatureScheme Signature;
  bool SignatureAvailable;
  std::size_t EncryptionKeyBytes;
};

TEST(SecurityPolicyTable, EachPolicyHasItsAlgorithmsAndLengths) {
  const PolicyRow rows[] = {
      {"Aes256_Sha256_RsaPss", "http://opcfoundation.org/UA/SecurityPolicy#Aes256_Sha256_RsaPss", OaepHash::Sha256,
       RsaSignatureScheme::PssSha256, true, 32},
      {"Basic256Sha256", "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256", OaepHash::Sha1,
       RsaSignatureScheme::Pkcs1v15Sha256, true, 32},
      {"Aes128_Sha256_RsaOaep", "http://opcfoundation.org/UA/SecurityPolicy#Aes128_Sha256_RsaOaep", OaepHash::Sha1,
       RsaSignatureScheme::Pkcs1v15Sha256, true, 16},
  };
  // An assertion, not an expectation, because the loop indexes rows by the table's count and would
  // read past the array if a policy were added to the table alone.
  ASSERT_EQ(kSecurityPolicyCount, sizeof rows / sizeof rows[0]);
  for (std::size_t i = 0; i < kSecurityPolicyCount; ++i) {
    const PolicyRow& row = rows[i];
    SCOPED_TRACE(row.Name);
    const SecurityPolicy* policy = FindSecurityPolicyByUri(row.Uri);
    ASSERT_NE(policy, nullptr);
    // Pointers are compared, not contents: the lookups by URI, name and id must all return the
    // same table entry. The index fixes the table's order as well, so a reordering fails here.
    EXPECT_EQ(policy, &SecurityPolicies()[i]) << "strongest first";
    EXPECT_EQ(policy, FindSecurityPolicyByName(row.Name));
    EXPECT_EQ(policy, &GetSecurityPolicy(policy->Id));
    EXPECT_EQ(policy->AsymmetricEncryption, row.Encryption);
    EXPECT_EQ(policy->AsymmetricSignature, row.Signature);
    EXPECT_EQ(policy->AsymmetricSignatureAvailable, row.SignatureAvailable);
    EXPECT_EQ(policy->EncryptionKeyBytes, row.EncryptionKeyBytes);
    EXPECT_EQ(policy->DerivedSignatureKeyBytes, 32u);
    // 32 bytes is the length of an HMAC-SHA256 value, and the 16 below is the AES block, which is
    // the same for 128-bit and 256-bit keys.
    EXPECT_EQ(policy->SymmetricSignatureBytes, 32u);
    EXPECT_EQ(policy->EncryptionBlockBytes, 16u);
    EXPECT_EQ(policy->SecureChannelNonceBytes, 32u);
    EXPECT_EQ(policy->MinAsymmetricKeyBits, 2048u);
    EXPECT_EQ(policy->MaxAsymmetricKeyBits, 4096u);
  }
  // Policies outside the table are found by neither their URI nor a near match: the last lookup
  // differs from a real name in the case of its letters and must fail too.
  EXPECT_EQ(FindSecurityPolicyByUri("http://opcfoundation.org/UA/SecurityPolicy#None"), nullptr);
  EXPECT_EQ(FindSecurityPolicyByUri("http://opcfoundation.org/UA/SecurityPolicy#Basic256"), nullptr);
  EXPECT_EQ(FindSecurityPolicyByName("basic256sha256"), nullptr);
}

// One policy with 32-byte and one with 16-byte encryption keys are enough, as the length is what
// moves the cuts.
TEST(ChannelKeyDerivation, MatchesPythonsPSha256ForEachKeyLength) {
  for (const char* name : {"Basic256Sha256", "Aes128_Sha256_RsaOaep"}) {
    SCOPED_TRACE(name);
    const SecurityPolicy& policy = *FindSecurityPolicyByName(name);
    ChannelKeys keys;
    // The nonces are the bytes 0x00 to 0x1F and 0x20 to 0x3F. They must stay as they are, since
    // the expected streams were computed from them.
    ASSERT_EQ(DeriveChannelKeys(policy, Counting(32, 0x00), Counting(32, 0x20), keys), KeyFault::None);
    const std::size_t key = policy.EncryptionKeyBytes;
    EXPECT_EQ(keys.Client.SigningKey, Part(kClientStream, 0, 32));
    EXPECT_EQ(keys.Client.EncryptingKey, Part(kClientStream, 32, key));
    // The vector follows the key directly, so its place depends on the key's length: bytes 64 to
    // 79 with a 32-byte key, 48 to 63 with a 16-byte key. In the second case the stream's last 16
    // bytes go unused.
    EXPECT_EQ(keys.Client.InitializationVector, Part(kClientStream, 32 + key, 16));
    EXPECT_EQ(keys.Server.SigningKey, Part(kServerStream, 0, 32));
    EXPECT_EQ(keys.Server.EncryptingKey, Part(kServerStream, 32, key));
    EXPECT_EQ(keys.Server.InitializationVector, Part(kServerStream, 32 + key, 16));
  }
}

// Each case has one wrong length, one byte off or zero, beside a correct 32. The table therefore
// says nothing about which fault is given when both are wrong.
TEST(ChannelKeyDerivation, RefusesNoncesOfAnotherLength) {
  const SecurityPolicy& policy = GetSecurityPolicy(SecurityPolicyId::Basic256Sha256);
  const struct {
    std::size_t Client, Server;
    KeyFault Fault;
  } cases[] = {{31, 32, KeyFault::ClientNonceLength}, {0, 32, KeyFault::ClientNonceLength},
               {32, 33, KeyFault::ServerNonceLength}, {32, 0, KeyFault::ServerNonceLength}};
  for (const auto& c : cases) {
    ChannelKeys keys;
    EXPECT_EQ(DeriveChannelKeys(policy, Counting(c.Client), Counting(c.Server), keys), c.Fault)
        << c.Client << " and " << c.Server << " bytes: " << DescribeKeyFault(c.Fault);
  }
}

}  // namespace
}  // namespace ostrel::bridge::crypto
