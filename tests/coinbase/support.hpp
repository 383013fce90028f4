#pragma once
// The set-up of one Coinbase test, in a context of its own: the brokerage interface as a loopback TLS fake under
// "/api/v3/brokerage" (routes scripted per test), the test CA, the sign-in's tokens for "coinbase" in an in-memory
// credential store, the sign-in relay as a second fake, a fixed Unix clock, and the commands.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "coinbase/cb_options.hpp"
#include "coinbase/commands.hpp"
#include "core/context.hpp"
#include "fakes/http_server.hpp"
#include "fakes/test_ca.hpp"
#include "framework/router.hpp"
#include "platform/credential_store.hpp"
#include "platform/memory_credential_store.hpp"
#include "records/credentials.hpp"
#include "signin/oauth_options.hpp"
#include "signin/oauth_token_store.hpp"
#include "support/answer.hpp"
#include "support/test_env.hpp"

namespace dk::test {

inline constexpr std::int64_t kCoinbaseNow = 1'800'000'000;
inline constexpr const char* kBrokerage = "/api/v3/brokerage";

struct CoinbaseFixture : ::testing::Test {
  CoinbaseFixture() {
    set_credential_store(ctx, store);
    tokens(StoredTokens{"cb-token", std::nullopt, 0});
    CoinbaseOptions o;
    o.base = server.base_url() + kBrokerage;
    o.extra_ca_file = fakes::TestCa::instance().ca_file();
    set_coinbase_options(ctx, o);
    OAuthOptions oauth;
    oauth.relay = OAuthRelay(relay.base_url(), relay.base_url());
    oauth.unix_now = [] { return kCoinbaseNow; };
    set_oauth_options(ctx, oauth);
    register_coinbase_commands(router, ctx);
  }

  // What every request carried: a bearer token, the shared client's agent, and a JSON body with its type on POST.
  void TearDown() override {
    for (const fakes::ReceivedRequest& r : server.requests()) {
      SCOPED_TRACE(r.method + " " + r.target);
      EXPECT_TRUE(r.header("Authorization").value_or("").starts_with("Bearer "));
      EXPECT_EQ(r.header("User-Agent"), "dravenkol/0.2");
      if (r.method == "POST") {
        EXPECT_EQ(r.header("Content-Type"), "application/json");
      } else {
        EXPECT_EQ(r.body, "");
      }
    }
  }

  void tokens(const StoredTokens& t) {
    ASSERT_TRUE(store->write(kOAuthService, "coinbase", json::to_json(t)));
  }
  void route(const std::string& method, const std::string& path, fakes::Reply reply) {
    server.on(method, std::string(kBrokerage) + path, std::move(reply));
  }
  Answer call(const std::string& name, std::string_view args = "{}") {
    return call_and_wait(router, name, args, nullptr);
  }
  Answer place(std::string_view symbol, std::string_view side, std::string_view qty, std::string_view type,
               std::string_view limit = "null") {
    return call("cb_place_order",
                fmt::format(R"({{"symbol":"{}","side":"{}","qty":{},"orderType":"{}","limitPrice":{}}})", symbol, side,
                            qty, type, limit));
  }
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }

  fakes::HttpServer server{fakes::HttpServer::Options{.tls = true}};
  fakes::HttpServer relay;
  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
  TestEnv env;
  Context ctx{env.lookup()};
  CommandRouter router;
};

}  // namespace dk::test
