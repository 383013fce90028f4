// Kraken futures signing: the golden Authent, the form encoding that is both signed and sent, strict Base64 of the
// secret, and nonces drawn from many threads against a stopped and stepped-back clock.
#include "kraken/signing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/base64.hpp"
#include "fake_kraken.hpp"

namespace dk {
namespace {

// Returns the 64 bytes 0x00 to 0x3f in order. The golden test signs with their Base64 text, and
// the fake is handed the raw bytes.
std::string bytes_0_to_63() {
  std::string s;
  for (int i = 0; i < 64; ++i) s.push_back(static_cast<char>(i));
  return s;
}

// Pins the signature for one fixed body, nonce and path. The fake's own computation must give the
// same text, so the production signer and the fake are checked against a fixed value and against
// each other.
TEST(KrakenSigning, GoldenAuthent) {
  const std::string secret = base64_encode(bytes_0_to_63());
  const std::string post = "orderType=lmt&symbol=PF_XBTUSD&side=buy&size=2&limitPrice=65000.5";
  Result<std::string> authent = kraken_sign_request(secret, post, "1700000000000", "/api/v3/sendorder");
  ASSERT_TRUE(authent) << authent.error();
  EXPECT_EQ(*authent, "QNinsRMaYZfzt+II5TR0UetVH4mAa0gSzOLnjKHzsewFW2OGq8i/TE3v3nLW2zkJeF0bCx+eUCdcCU0PWxbz2g==");
  // The test fake's own computation agrees, so the fake's check means what it says.
  EXPECT_EQ(*authent, test::FakeKrakenFutures::authent(bytes_0_to_63(), post, "1700000000000", "/api/v3/sendorder"));
}

// Empty Base64 decodes to zero bytes, so signing still succeeds. 88 is 4 × ceil(64 / 3), the
// padded Base64 length of a 64-byte value.
TEST(KrakenSigning, EmptySecretSignsWithAnEmptyKey) {
  Result<std::string> authent = kraken_sign_request("", "", "1", "/api/v3/accounts");
  ASSERT_TRUE(authent);
  EXPECT_EQ(authent->size(), 88u);
  EXPECT_EQ(*authent, test::FakeKrakenFutures::authent("", "", "1", "/api/v3/accounts"));
}

// The bad forms are: a trailing newline, a leading space, stripped padding, and non-zero spare
// bits before the padding ("IR" where only "IQ" is canonical). Then come the URL-safe alphabet, an
// inner newline, padding alone, and padding in the middle. Each must fail with the same message,
// while the canonical text still signs.
TEST(KrakenSigning, SecretsThatAreNotCanonicalBase64Fail) {
  const std::string good = base64_encode("secret!");  // "c2VjcmV0IQ=="
  for (const std::string& bad :
       {good + "\n", std::string(" ") + good, good.substr(0, good.size() - 2), std::string("c2VjcmV0IR=="),
        std::string("ab-_cd=="), std::string("c2Vj\ncmV0"), std::string("===="), std::string("c2VjcmV0I=Q=")}) {
    SCOPED_TRACE(bad);
    Result<std::string> authent = kraken_sign_request(bad, "", "1", "/api/v3/accounts");
    ASSERT_FALSE(authent);
    EXPECT_EQ(authent.error(), "API secret is not valid base64 — re-copy it from Kraken.");
  }
  EXPECT_TRUE(kraken_sign_request(good, "", "1", "/api/v3/accounts"));
}

// Pairs keep their given order rather than being sorted, and an empty value still gets its "=".
// Each UTF-8 byte of "Ü" and "ï" becomes its own %XX. "~-._" pass through, while space (as %20,
// not +), &, =, +, / and % are escaped.
TEST(KrakenSigning, FormEncodingKeepsOrderAndEncodesValuesByteByByte) {
  EXPECT_EQ(kraken_form_encode({}), "");
  EXPECT_EQ(kraken_form_encode({{"order_id", ""}}), "order_id=");
  EXPECT_EQ(kraken_form_encode({{"b", "x y&z=1"}, {"a", "Ünï~-._"}, {"c", "+/%"}}),
            "b=x%20y%26z%3D1&a=%C3%9Cn%C3%AF~-._&c=%2B%2F%25");
}

// Traced: 1000 gives 1000, and 1000 again gives 1001. A clock of 999, behind the counter, still
// gives 1002, and a clock of 5000 jumps ahead to 5000. A negative clock on a fresh counter yields
// "1", so nonces start positive.
TEST(KrakenNonce, SameMillisecondStepsByOneAndTheClockLeadsWhenAhead) {
  KrakenNonceCounter counter;
  EXPECT_EQ(kraken_next_nonce(counter, 1000), "1000");
  EXPECT_EQ(kraken_next_nonce(counter, 1000), "1001");
  EXPECT_EQ(kraken_next_nonce(counter, 999), "1002");
  EXPECT_EQ(kraken_next_nonce(counter, 5000), "5000");
  KrakenNonceCounter before_epoch;
  EXPECT_EQ(kraken_next_nonce(before_epoch, -20), "1");
}

// Eight threads draw 2000 nonces each while a stepper moves the clock back 5 s and holds it, in
// turn. Each thread's own sequence must strictly increase, and no value may repeat across threads.
TEST(KrakenNonce, ManyThreadsGetDistinctIncreasingNoncesWhileTheClockStopsAndStepsBack) {
  KrakenNonceCounter counter;
  std::atomic<std::int64_t> clock{1'700'000'000'000};
  std::atomic<bool> go{false};
  constexpr int kThreads = 8;
  constexpr int kEach = 2000;
  std::vector<std::vector<std::uint64_t>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      // Every thread waits on go so all draws start together and contend on the counter.
      for (int i = 0; i < kEach; ++i) drawn[t].push_back(std::stoull(kraken_next_nonce(counter, clock.load())));
    });
  }
  std::thread stepper([&] {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < 200; ++i) {
      // Even steps take 5000 ms off the clock, odd steps take nothing.
      clock.fetch_sub(i % 2 == 0 ? 5000 : 0);  // stands still, then steps back
      std::this_thread::yield();
    }
  });
  go = true;
  for (auto& t : threads) t.join();
  stepper.join();

  std::set<std::uint64_t> all;
  for (const auto& mine : drawn) {
    // is_sorted with less_equal rejects any step that does not rise, and adjacent_find separately
    // rejects equal neighbours.
    EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end(), std::less_equal<>()) &&
                std::adjacent_find(mine.begin(), mine.end()) == mine.end());
    all.insert(mine.begin(), mine.end());
  }
  // The set reaches 16000 entries only if no two draws, in any thread, got the same nonce.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace dk
