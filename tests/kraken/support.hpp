#pragma once
// The set-up of one Kraken test, in a context of its own: a Kraken Futures fake per host (live and demo) and a
// public-data fake (charts on the live host, spot OHLC on its own), the test CA, an in-memory credential store
// that can refuse single operations, a millisecond clock that moves only when told, and the commands.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/base64.hpp"
#include "core/context.hpp"
#include "fake_kraken.hpp"
#include "fakes/test_ca.hpp"
#include "framework/router.hpp"
#include "kraken/commands.hpp"
#include "kraken/credentials.hpp"
#include "kraken/options.hpp"
#include "platform/credential_store.hpp"
#include "platform/memory_credential_store.hpp"
#include "records/credentials.hpp"
#include "support/answer.hpp"
#include "support/test_env.hpp"

namespace dk::test {

inline constexpr const char* kKey = "kr-key-5e1d0c";
// Raw secret bytes; the store holds their Base64 text.
inline const std::string kSecretBytes = std::string("kraken\0futures\xff secret bytes", 28);

// 2026-12-17 10:00:00.250 UTC.
inline constexpr std::int64_t kNowMs = 1'797'501'600'250;

struct KrakenFixture : ::testing::Test {
  KrakenFixture() {
    set_credential_store(ctx, store);
    options.futures_base = live.server.base_url();
    options.demo_futures_base = demo.server.base_url();
    options.spot_base = spot.base_url();
    options.extra_ca_file = fakes::TestCa::instance().ca_file();
    options.now_ms = [t = now] { return t->load(); };
    set_kraken_options(ctx, options);
    register_kraken_commands(router, ctx);
  }

  static std::string secret_text() { return base64_encode(kSecretBytes); }

  // The credential-store entry as a previous run left it.
  void stored(const std::string& text) { ASSERT_TRUE(store->write(kKrakenCredService, kKrakenCredUser, text)); }
  void stored_pair(bool demo, const std::string& key = kKey, const std::string& secret = secret_text()) {
    stored(json::to_json(KrakenStore{KrakenCreds{key, secret}, demo}));
  }
  std::optional<std::string> entry() { return store->read(kKrakenCredService, kKrakenCredUser).value(); }

  Answer call(const std::string& name, std::string_view args = "{}", AppHandle* app = nullptr) {
    return call_and_wait(router, name, args, app);
  }
  std::size_t signed_requests() const { return live.server.request_count() + demo.server.request_count(); }

  FakeKrakenFutures live{kKey, kSecretBytes};
  FakeKrakenFutures demo{kKey, kSecretBytes};
  fakes::HttpServer spot{fakes::HttpServer::Options{.tls = true}};
  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
  std::shared_ptr<std::atomic<std::int64_t>> now = std::make_shared<std::atomic<std::int64_t>>(kNowMs);
  KrakenOptions options;
  TestEnv env;
  Context ctx{env.lookup()};
  CommandRouter router;
};

}  // namespace dk::test
