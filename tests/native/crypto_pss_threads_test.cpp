// RSA-PSS's first use from several threads at once (the ThreadSanitizer
// build runs this too, as the first and only PSS of its process): the
// padding's library finds SHA-256 and the salt's source in global tables,
// filled on first use, which must happen once and be seen whole by every
// thread; each thread's salt comes from its own generator.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "crypto_test_random.h"
#include "security_asymmetric.h"

namespace ostrel::bridge::crypto {
namespace {

constexpr int kThreads = 4;
constexpr int kSignaturesEach = 3;

TEST(RsaPssThreads, ThreadsSigningAtOnceFromTheFirstUseAllVerify) {
  testing::FixedRandom keyRandom(7);
  SeededGenerator keyGenerator;
  ASSERT_TRUE(keyGenerator.Seed(keyRandom));
  RsaPrivateKey key;
  // Small, to keep the sanitizer's run short: the padding is the same.
  ASSERT_TRUE(GenerateRsaKey(keyGenerator, 1024, key));
  const std::vector<std::uint8_t> data = testing::Counting(100, 5);
  std::atomic<int> ready{0};
  std::vector<int> verified(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      testing::FixedRandom random(100u + static_cast<unsigned>(t));
      SeededGenerator generator;
      if (!generator.Seed(random)) return;
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int i = 0; i < kSignaturesEach; ++i) {
        std::vector<std::uint8_t> signature;
        if (SignRsa(key, RsaSignatureScheme::PssSha256, generator, data.data(), data.size(), signature) ==
                AsymmetricFault::None &&
            VerifyRsa(key.Public, RsaSignatureScheme::PssSha256, data.data(), data.size(), signature.data(),
                      signature.size()) == AsymmetricFault::None)
          ++verified[static_cast<std::size_t>(t)];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(verified, std::vector<int>(kThreads, kSignaturesEach));
}

}  // namespace
}  // namespace ostrel::bridge::crypto
