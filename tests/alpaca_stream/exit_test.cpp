// The stream inside the application: it logs in with the stored Alpaca keys, disconnecting the Alpaca account ends
// it (the page is told "down" once), and the exit event ends it without a "down" event.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/backend.hpp"
#include "platform/credential_store.hpp"
#include "platform/memory_credential_store.hpp"
#include "records/codec.hpp"
#include "support.hpp"

namespace dk {
namespace {

TEST(AlpacaStreamExit, TheExitEventEndsTheFeed) {
  fakes::WsServer server{fakes::WsServer::Options{.tls = true}};
  // after_login waits for the client's two text frames, the log-in and the subscription, then
  // hangs, so the link stays open until the client ends it.
  server.set_default(fakes::WsScript{.steps = {test::after_login(), fakes::WsStep::hang()}});
  test::TestEnv env;
  Backend backend{BackendOptions{.environment = env.lookup()}};
  Context& ctx = backend.context();
  AlpacaStreamOptions options;
  options.url = server.url("/v2/iex");
  options.extra_ca_file = fakes::TestCa::instance().ca_file();
  set_alpaca_stream_options(ctx, options);
  // Keys come from this function rather than the credential store: a paper pair in paper mode.
  set_alpaca_stream_keys(ctx, [] { return AlpacaStore{.paper = AlpacaKeyPair{"PK", "PS"}, .live = {}, .paper_mode = true}; });
  std::mutex mutex;
  std::vector<std::string> events;
  // Events arrive from the stream's own thread, so the list is guarded by the mutex both here and
  // in seen().
  backend.subscribe([&](std::string_view event, const std::string& payload) {
    std::lock_guard lock(mutex);
    if (event.starts_with("alpaca-")) events.push_back(std::string(event) + " " + payload);
  });
  auto seen = [&] {
    std::lock_guard lock(mutex);
    return events;
  };
  EXPECT_EQ(test::call(backend.router(), "alpaca_stream_start", R"({"symbol":"stock:AAPL"})", &backend),
            test::ok("null"));
  // The test waits for "up" before exiting, so the exit event meets a live link and not a
  // connection still being made.
  ASSERT_TRUE(test::eventually([&] { return seen().size() == 1; }));
  backend.exit();
  // wait_stopped returns once the stream's task has ended, so the checks below see its final
  // state.
  alpaca_stream_wait_stopped(ctx);
  EXPECT_TRUE(server.wait_for_ended(1));
  // Only "up": ending on the exit event emits no "down".
  EXPECT_EQ(seen(), (std::vector<std::string>{"alpaca-stream \"up\""}));
}

TEST(AlpacaStreamInTheApp, UsesTheStoredKeysAndEndsOnDisconnect) {
  fakes::WsServer server{fakes::WsServer::Options{.tls = true}};
  server.set_default(fakes::WsScript{.steps = {test::after_login(), fakes::WsStep::hang()}});
  test::TestEnv env;
  Backend backend{BackendOptions{.environment = env.lookup()}};
  Context& ctx = backend.context();
  auto credentials = std::make_shared<MemoryCredentialStore>();
  set_credential_store(ctx, credentials);
  // No set_alpaca_stream_keys call here, so the log-in below shows that the backend takes the pair
  // from this stored record.
  ASSERT_TRUE(credentials->write(
      "com.dravenkol.desktop", "alpaca",
      json::to_json(AlpacaStore{.paper = AlpacaKeyPair{"PKSTORED", "stored-secret"}, .live = {}, .paper_mode = true})));
  AlpacaStreamOptions options;
  options.url = server.url("/v2/iex");
  options.extra_ca_file = fakes::TestCa::instance().ca_file();
  set_alpaca_stream_options(ctx, options);
  std::mutex mutex;
  std::vector<std::string> events;
  backend.subscribe([&](std::string_view event, const std::string& payload) {
    std::lock_guard lock(mutex);
    if (event == "alpaca-stream") events.push_back(payload);
  });
  auto seen = [&] {
    std::lock_guard lock(mutex);
    return events;
  };
  EXPECT_EQ(test::call(backend.router(), "alpaca_stream_start", R"({"symbol":"stock:AAPL"})", &backend),
            test::ok("null"));
  // Two frames on the first connection: the log-in, then the subscription.
  ASSERT_TRUE(server.wait_for_frames(2));
  // Connections are counted from 1; the first frame sent must carry the stored paper pair.
  EXPECT_EQ(server.frames_on(1)[0].payload, R"({"action":"auth","key":"PKSTORED","secret":"stored-secret"})");
  ASSERT_TRUE(test::eventually([&] { return seen().size() == 1; }));
  // Disconnecting the Alpaca account is the only thing that ends this stream.
  EXPECT_EQ(test::call(backend.router(), "alpaca_disconnect", "{}", &backend), test::ok("null"));
  alpaca_stream_wait_stopped(ctx);
  EXPECT_TRUE(server.wait_for_ended(1));
  // "down" comes exactly once, and the single accepted connection shows no new link after the
  // disconnect.
  EXPECT_EQ(seen(), (std::vector<std::string>{"\"up\"", "\"down\""}));
  EXPECT_EQ(server.connections_accepted(), 1u);
}

}  // namespace
}  // namespace dk
