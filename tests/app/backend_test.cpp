// Two back ends in one process share no state: each has its own context (settings, credential store, store
// connection, sign-in), built from its own environment table.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/backend.hpp"
#include "marketdata/live_stream.hpp"
#include "platform/memory_credential_store.hpp"
#include "shell/exit_hooks.hpp"
#include "store/store.hpp"
#include "support/answer.hpp"
#include "support/temp_dir.hpp"
#include "support/test_env.hpp"

namespace dk {
namespace {

struct Side {
  explicit Side(const std::string& polygon_env) {
    env.set("POLYGON_API_KEY", polygon_env);
    set_credential_store(backend.context(), credentials);
  }
  test::Answer call(const std::string& name, std::string_view args = "{}") {
    return test::call(backend.router(), name, args, &backend);
  }
  test::TestEnv env;
  test::TempDir data;
  std::shared_ptr<MemoryCredentialStore> credentials = std::make_shared<MemoryCredentialStore>();
  Backend backend{BackendOptions{.environment = env.lookup()}};
};

TEST(TwoBackends, ShareNothing) {
  Side a("pk-a");
  Side b("");
  EXPECT_EQ(a.call("data_keys_present"), test::ok("[true,false,false]"));
  EXPECT_EQ(b.call("data_keys_present"), test::ok("[false,false,false]"));

  EXPECT_EQ(a.call("set_llm_key", R"({"key":"sk-a"})"), test::ok("null"));
  EXPECT_EQ(a.call("data_keys_present"), test::ok("[true,false,true]"));
  EXPECT_EQ(b.call("data_keys_present"), test::ok("[false,false,false]"));
  EXPECT_TRUE(a.credentials->read("com.dravenkol.desktop", "datakeys").value());
  EXPECT_FALSE(b.credentials->read("com.dravenkol.desktop", "datakeys").value());

  ASSERT_TRUE(store_open(a.backend.context(), Result<std::filesystem::path>(boost::system::in_place_value, a.data.path())));
  EXPECT_EQ(a.call("journal_set", R"({"tradeKey":"k","note":"only in a","tags":[],"edited":1})"), test::ok("null"));
  EXPECT_EQ(b.call("journal_all"), test::error("store is not open"));
  ASSERT_TRUE(store_open(b.backend.context(), Result<std::filesystem::path>(boost::system::in_place_value, b.data.path())));
  EXPECT_EQ(b.call("journal_all"), test::ok("[]"));
  EXPECT_EQ(a.call("journal_all"), test::ok(R"([{"trade_key":"k","note":"only in a","tags":[],"edited":1}])"));

  EXPECT_EQ(a.call("oauth_set_grant", R"({"provider":"alpaca","refreshToken":"r"})"), test::ok("null"));
  EXPECT_EQ(a.call("oauth_connected", R"({"provider":"alpaca"})"), test::ok("true"));
  EXPECT_EQ(b.call("oauth_connected", R"({"provider":"alpaca"})"), test::ok("false"));
}

// Without a Kraken key pair, every account command of the linked program answers Kraken's own text. Two headers
// once gave that constant two texts, and which one the program kept depended on the compiler.
TEST(KrakenWithoutKeys, AccountCommandsSayNoAccountIsConnected) {
  Side side{""};
  const std::pair<const char*, const char*> commands[] = {
      {"kraken_account", "{}"},
      {"kraken_positions", "{}"},
      {"kraken_orders", "{}"},
      {"kraken_cancel_order", R"({"id":"OID-1"})"},
      {"kraken_close_position", R"({"symbol":"PF_XBTUSD"})"},
  };
  for (const auto& [name, args] : commands) {
    EXPECT_EQ(test::call_and_wait(side.backend.router(), name, args, &side.backend),
              test::error("No Kraken account connected."))
        << name;
  }
}

// On the exit event the streams and servers stop in a fixed order: the model server, then the Alpaca trade stream,
// then the Databento live stream.
TEST(ExitOrder, ModelServerThenAlpacaStreamThenDatabentoStream) {
  test::TestEnv env;
  Context ctx{env.lookup()};
  ExitHooks hooks;
  add_all_exit_hooks(hooks, ctx);
  const std::vector<std::string> names = hooks.names();
  EXPECT_EQ(names, (std::vector<std::string>{"the model server", "the Alpaca trade stream", "the Databento stream"}));
}

// The exit event stops a running Databento stream: its task ends and nothing runs in its slot.
TEST(ExitOrder, ExitStopsTheDatabentoStream) {
  test::TestEnv env;
  env.set("DATABENTO_API_KEY", "");
  Backend backend{BackendOptions{.environment = env.lookup()}};
  databento_start_live(backend.context(), backend, {"ES.v.0"});
  const TaskHandle running = databento_stream_handle(backend.context());
  ASSERT_TRUE(running);
  backend.exit();
  running.wait();
  EXPECT_TRUE(running.aborted());
  EXPECT_FALSE(databento_stream_handle(backend.context()));
}

}  // namespace
}  // namespace dk
