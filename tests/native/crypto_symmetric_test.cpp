// The symmetric protection of MSG chunks: the padding's layout, a sealed
// chunk opened again under every policy and body length, and every altered
// or ill-made chunk refused with its fault, never opened.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "crypto_test_random.h"
#include "security_padding.h"
#include "security_symmetric.h"

namespace ostrel::bridge::crypto {
namespace {
using testing::Counting;
using Bytes = std::vector<std::uint8_t>;

// Message header, channel id, token id: then the sequence header.
constexpr std::size_t kEncryptedFrom = 16;

// Builds a chunk as it stands before sealing: 16 header bytes with channel id 7 and token id 1,
// then 8 bytes in the sequence header's place and the body. MessageSize is left zero, as sealing
// fills it in. The counting bytes wrap after 255, so long bodies repeat their pattern.
Bytes PlainChunk(std::size_t bodyBytes) {
  Bytes chunk{'M', 'S', 'G', 'F', 0, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0};
  const Bytes sequenceAndBody = Counting(8 + bodyBytes, 0x40);
  chunk.insert(chunk.end(), sequenceAndBody.begin(), sequenceAndBody.end());
  return chunk;
}

// Both nonces have the 32 bytes that the policies ask for, so the result is not checked. They
// differ, which gives client and server different keys; a test below depends on that.
ChannelKeys KeysFor(const SecurityPolicy& policy) {
  ChannelKeys keys;
  DeriveChannelKeys(policy, Counting(32, 1), Counting(32, 101), keys);
  return keys;
}

// Plain bytes, padding and signature together must fill whole blocks, and the size byte counts as
// padding. For the RSA 4096 case, 100 + 512 = 612 goes up to two blocks of 470, or 940, which
// leaves 328 bytes.
TEST(ChunkPadding, FillsWholeBlocksWithItsSizeInEveryByte) {
  const struct {
    std::size_t Plain, Signature, Block;
    bool Extra;
    std::size_t Expected;
  } cases[] = {
      {108, 32, 16, false, 4},     // 141 bytes with one size byte: three more
      {111, 32, 16, false, 1},     // exactly full with the size byte alone
      {112, 32, 16, false, 16},    // one byte over a block: a whole block of padding
      {100, 256, 214, false, 72},  // RSA 2048 with OAEP-SHA1 blocks
      {100, 512, 470, true, 328},  // RSA 4096: 326 padding bytes need ExtraPaddingSize
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Plain);
    const std::size_t padding = PaddingBytesFor(c.Plain, c.Signature, c.Block, c.Extra);
    EXPECT_EQ(padding, c.Expected);
    Bytes chunk = Counting(c.Plain);
    AppendPadding(chunk, padding, c.Extra);
    ASSERT_EQ(chunk.size(), c.Plain + padding);
    EXPECT_EQ((chunk.size() + c.Signature) % c.Block, 0u);
    // The written size leaves out the size bytes themselves: 4 bytes of padding carry the value 3,
    // and 328 carry 326.
    const std::size_t count = padding - (c.Extra ? 2 : 1);
    // Covers the size byte and the padding bytes after it, which all hold the size's low byte. For
    // 326, or 0x146, that is 0x46, and the extra byte at the very end holds the high part, 1.
    for (std::size_t at = c.Plain; at < c.Plain + count + 1; ++at) {
      ASSERT_EQ(chunk[at], count & 0xFF) << at;
    }
    if (c.Extra) {
      EXPECT_EQ(chunk.back(), count >> 8);
    }
    std::size_t bodyEnd = 0;
    EXPECT_EQ(CheckPadding(chunk.data(), 0, chunk.size(), c.Extra, bodyEnd), PaddingFault::None);
    EXPECT_EQ(bodyEnd, c.Plain);
  }
}

TEST(SymmetricChunk, SealedChunksOpenUnderEveryPolicyAndBodyLength) {
  for (std::size_t p = 0; p < kSecurityPolicyCount; ++p) {
    const SecurityPolicy& policy = SecurityPolicies()[p];
    const ChannelKeys keys = KeysFor(policy);
    for (ChunkProtection protection : {ChunkProtection::Sign, ChunkProtection::SignAndEncrypt}) {
      // The lengths lie around a block's edge, with an empty and a long body besides. Encrypted,
      // an empty body gives 8 + 32 + 1 = 41 bytes, so padding takes it to 48 and the chunk to 64.
      for (std::size_t body : {0u, 1u, 15u, 16u, 17u, 100u, 8000u}) {
        SCOPED_TRACE(std::string(policy.Name) + (protection == ChunkProtection::Sign ? " Sign " : " Encrypt ") +
                     std::to_string(body));
        const Bytes plain = PlainChunk(body);
        Bytes chunk = plain;
        ASSERT_EQ(SealSymmetricChunk(policy, keys.Client, protection, kEncryptedFrom, chunk), ChunkFault::None);
        // MessageSize is little-endian and counts the whole chunk, padding and signature included.
        // Three bytes are enough for the sizes used here.
        EXPECT_EQ(chunk[4] | chunk[5] << 8 | chunk[6] << 16, static_cast<int>(chunk.size()));
        if (protection == ChunkProtection::SignAndEncrypt) {
          EXPECT_EQ((chunk.size() - kEncryptedFrom) % 16, 0u);
          // A round trip alone would also pass if nothing were encrypted, so the sequence header
          // must differ from its plain form.
          EXPECT_NE(Bytes(chunk.begin() + kEncryptedFrom, chunk.begin() + kEncryptedFrom + 8),
                    Bytes(plain.begin() + kEncryptedFrom, plain.begin() + kEncryptedFrom + 8));
        }
        std::size_t bodyEnd = 0;
        ASSERT_EQ(OpenSymmetricChunk(policy, keys.Client, protection, kEncryptedFrom, chunk, bodyEnd),
                  ChunkFault::None);
        ASSERT_EQ(bodyEnd, plain.size());
        // The comparison starts at byte 8 because sealing has written MessageSize into bytes 4 to
        // 7.
        EXPECT_TRUE(std::equal(plain.begin() + 8, plain.end(), chunk.begin() + 8));
      }
    }
  }
}

TEST(SymmetricChunk, MaxBodyBytesFillsAChunkWithoutGoingOver) {
  const SecurityPolicy& policy = GetSecurityPolicy(SecurityPolicyId::Basic256Sha256);
  const ChannelKeys keys = KeysFor(policy);
  for (ChunkProtection protection : {ChunkProtection::Sign, ChunkProtection::SignAndEncrypt}) {
    for (std::size_t chunkBytes : {8192u, 8193u, 8200u, 65535u}) {
      const std::size_t body = MaxSymmetricBodyBytes(policy, protection, chunkBytes, kEncryptedFrom);
      Bytes chunk = PlainChunk(body);
      SealSymmetricChunk(policy, keys.Client, protection, kEncryptedFrom, chunk);
      EXPECT_LE(chunk.size(), chunkBytes) << chunkBytes;
      // The chunk must come within 16 bytes of the limit. Encrypted chunks grow by whole blocks
      // from byte 16, so limits of 8192, 8193 and 8200 all give 8192, and 65535 gives 65520.
      EXPECT_GT(chunk.size() + 16, chunkBytes) << chunkBytes << ": room for a block more";
    }
  }
}

// A chunk signed and encrypted by hand around a padding of our choosing, so
// that only the padding is wrong.
Bytes SealedAround(const SymmetricKeys& keys, Bytes paddingTail) {
  // 16 + 8 + 20 bytes, a tail of four and the 32-byte signature make 80, of which 64 are
  // encrypted. A tail of another length would break the whole blocks unless it differed by a
  // multiple of 16.
  Bytes chunk = PlainChunk(20);
  chunk.insert(chunk.end(), paddingTail.begin(), paddingTail.end());
  const std::size_t total = chunk.size() + kHmacSha256Bytes;
  // The size goes in before signing, because the signature covers the header too.
  for (int i = 0; i < 4; ++i) chunk[4 + i] = static_cast<std::uint8_t>(total >> (8 * i));
  const HmacSha256 signature = SignHmacSha256(keys.SigningKey, chunk.data(), chunk.size());
  chunk.insert(chunk.end(), signature.begin(), signature.end());
  // The signature is encrypted with the body, so this comes after it is appended; the first 16
  // bytes stay in the clear.
  EncryptAesCbc(keys.EncryptingKey, keys.InitializationVector, chunk.data() + kEncryptedFrom,
                chunk.size() - kEncryptedFrom);
  return chunk;
}

// Each case must get past the checks that come before its own. The cut chunk therefore has its
// MessageSize corrected, or the size check would answer first; one byte is enough, as the chunk is
// 112 bytes long. In the tail {3, 3, 9, 3} the last byte announces three padding bytes, and the 9
// is the wrong one; 0xF0 announces 240, more than the chunk holds.
TEST(SymmetricChunk, AlteredOrIllMadeChunksAreRefusedWithTheirFault) {
  const SecurityPolicy& policy = GetSecurityPolicy(SecurityPolicyId::Aes128_Sha256_RsaOaep);
  const ChannelKeys keys = KeysFor(policy);
  Bytes good = PlainChunk(40);
  SealSymmetricChunk(policy, keys.Client, ChunkProtection::SignAndEncrypt, kEncryptedFrom, good);
  auto flip = [](std::size_t at) { return [at](Bytes& chunk) { chunk[at] ^= 0x01; }; };
  const struct {
    const char* What;
    // A std::function, because some of the changes capture a position or the keys, which a plain
    // function pointer cannot hold.
    std::function<void(Bytes&)> Alter;
    ChunkFault Fault;
  } cases[] = {
      {"a body byte", flip(kEncryptedFrom + 20), ChunkFault::SignatureWrong},
      {"the token id in the clear", flip(12), ChunkFault::SignatureWrong},
      {"the signature's last byte", [](Bytes& c) { c.back() ^= 0x80; }, ChunkFault::SignatureWrong},
      {"the MessageSize", flip(4), ChunkFault::SizeFieldWrong},
      {"a byte cut off", [](Bytes& c) { c.pop_back(); c[4] = static_cast<std::uint8_t>(c.size()); },
       ChunkFault::NotWholeBlocks},
      {"nothing after the headers", [](Bytes& c) { c.resize(kEncryptedFrom + 8); c[4] = kEncryptedFrom + 8; },
       ChunkFault::TooShort},
      {"a wrong padding byte", [&](Bytes& c) { c = SealedAround(keys.Client, {3, 3, 9, 3}); },
       ChunkFault::PaddingByteWrong},
      {"a padding size beyond the body",
       [&](Bytes& c) { c = SealedAround(keys.Client, {1, 2, 3, 0xF0}); }, ChunkFault::PaddingSizeBeyondBody},
  };
  for (const auto& c : cases) {
    Bytes chunk = good;
    c.Alter(chunk);
    std::size_t bodyEnd = 0;
    EXPECT_EQ(OpenSymmetricChunk(policy, keys.Client, ChunkProtection::SignAndEncrypt, kEncryptedFrom, chunk, bodyEnd),
              c.Fault)
        << c.What << ": " << DescribeChunkFault(c.Fault);
  }
  // The server's keys do not open what the client's sealed, in either mode.
  for (ChunkProtection protection : {ChunkProtection::Sign, ChunkProtection::SignAndEncrypt}) {
    Bytes chunk = PlainChunk(40);
    SealSymmetricChunk(policy, keys.Client, protection, kEncryptedFrom, chunk);
    std::size_t bodyEnd = 0;
    // Decrypting with the wrong keys spoils the padding as well, yet the fault must name the
    // signature: it is checked before the padding is looked at.
    EXPECT_EQ(OpenSymmetricChunk(policy, keys.Server, protection, kEncryptedFrom, chunk, bodyEnd),
              ChunkFault::SignatureWrong);
  }
  // Keys of another policy's lengths are refused before any byte is touched.
  Bytes chunk = good;
  std::size_t bodyEnd = 0;
  // The client's encryption key has 16 bytes and this policy wants 32. Opening decrypts in place,
  // so the unchanged chunk below shows that the refusal came first.
  EXPECT_EQ(OpenSymmetricChunk(GetSecurityPolicy(SecurityPolicyId::Basic256Sha256), keys.Client,
                               ChunkProtection::SignAndEncrypt, kEncryptedFrom, chunk, bodyEnd),
            ChunkFault::KeyLength);
  EXPECT_EQ(chunk, good);
}

}  // namespace
}  // namespace ostrel::bridge::crypto
