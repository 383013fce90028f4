#pragma once
// The set-up of one tastytrade test, in a context of its own: a fake broker per environment (production and
// certification) on loopback TLS, the test CA, tokens for both environments in an in-memory credential store, an
// environment table without DRAVENKOL_TT_SANDBOX, a cache clock that moves only when told, and the commands.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/log.hpp"
#include "fake_tasty.hpp"
#include "fakes/test_ca.hpp"
#include "framework/router.hpp"
#include "platform/credential_store.hpp"
#include "platform/memory_credential_store.hpp"
#include "records/credentials.hpp"
#include "runtime/runtime.hpp"
#include "signin/oauth_token_store.hpp"
#include "support/answer.hpp"
#include "support/fake_clock.hpp"
#include "support/log_lines.hpp"
#include "support/test_env.hpp"
#include "tastytrade/commands.hpp"
#include "tastytrade/options.hpp"

namespace dk::test {

// The lines a capture saw under "tasty", each as "LEVEL message".
inline std::vector<std::string> tasty_lines(const log::Capture& capture) { return log_lines(capture, "tasty"); }

// The same without the account-discovery line (which only the first request of a test writes).
inline std::vector<std::string> order_lines(const log::Capture& capture) {
  std::vector<std::string> out;
  for (std::string& line : tasty_lines(capture)) {
    if (!line.starts_with("INFO account discovered: ")) out.push_back(std::move(line));
  }
  return out;
}

struct TastyFixture : ::testing::Test {
  TastyFixture() {
    set_credential_store(ctx, store);
    sign_in("tastytrade", "live-token");
    sign_in("tastytrade@sandbox", "sandbox-token");
    options.production_base = live.server.base_url();
    options.certification_base = cert.server.base_url();
    options.extra_ca_file = fakes::TestCa::instance().ca_file();
    options.now = clock.fn();
    set_tasty_options(ctx, options);
    register_tasty_commands(router, ctx);
  }

  // What every request of every test carried: the sign-in's bearer token, the shared client's agent, and a JSON
  // body with its type on POST only.
  void TearDown() override {
    for (const FakeTasty* fake : {&live, &cert}) {
      for (const fakes::ReceivedRequest& r : fake->server.requests()) {
        SCOPED_TRACE(r.method + " " + r.target);
        EXPECT_TRUE(r.header("Authorization").value_or("").starts_with("Bearer "));
        EXPECT_EQ(r.header("User-Agent"), "dravenkol/0.2");
        if (r.method == "POST") {
          EXPECT_EQ(r.header("Content-Type"), "application/json");
          EXPECT_TRUE(json::Value::parse(r.body).has_value());
        } else {
          EXPECT_FALSE(r.header("Content-Type"));
          EXPECT_EQ(r.body, "");
        }
      }
    }
  }

  // Tokens that never expire under that sign-in account, written straight into the store.
  void sign_in(const std::string& account, const std::string& token) {
    ASSERT_TRUE(store->write(kOAuthService, account, json::to_json(StoredTokens{token, std::nullopt, 0})));
  }

  Answer call(const std::string& name, std::string_view args = "{}") {
    return call_and_wait(router, name, args, nullptr);
  }

  // Requests that reached either fake.
  std::size_t sent() const { return live.server.request_count() + cert.server.request_count(); }
  fakes::ReceivedRequest last() const { return live.server.requests().back(); }
  // "METHOD target" of every request the production fake received.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : live.server.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }

  FakeTasty live{"5WT00001", "live-token"};
  FakeTasty cert{"5WT99999", "sandbox-token"};
  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
  FakeClock clock;
  TastyOptions options;
  TestEnv env;
  Context ctx{env.lookup()};
  CommandRouter router;
};

}  // namespace dk::test
