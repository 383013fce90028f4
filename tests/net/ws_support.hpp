#pragma once
// Shared by the WebSocket client tests: connecting from the test thread to the fake, plain or TLS, and waiting
// until every connection of the client has been freed.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "fakes/test_ca.hpp"
#include "fakes/ws_server.hpp"
#include "net/ws_client.hpp"
#include "runtime/runtime.hpp"

namespace dk::test {

using namespace std::chrono_literals;

inline constexpr auto kLiveness = std::chrono::milliseconds(20'000);

inline WsOptions trusting(WsOptions options = {}) {
  options.extra_ca_file = fakes::TestCa::instance().ca_file();
  return options;
}

inline Result<WsClient> connect(const std::string& url, WsOptions options = trusting()) {
  return block_on(WsClient::connect(url, std::move(options)));
}

inline WsClient must_connect(const std::string& url, WsOptions options = trusting()) {
  Result<WsClient> client = connect(url, std::move(options));
  if (!client) ADD_FAILURE() << "connect failed: " << client.error();
  return client ? std::move(*client) : WsClient();
}

inline std::string error_of(const Result<WsClient>& result) { return result ? std::string("<connected>") : std::string(result.error()); }
// What a receive gave: "<kind payload>" for a message, "<end>" for the clean end of the stream, else the error text.
inline std::string error_of(const Result<std::optional<WsMessage>>& result) {
  if (!result) return std::string(result.error());
  if (!*result) return "<end>";
  return "<" + std::string(ws_kind_name((*result)->kind)) + " " + (*result)->payload + ">";
}
// The message a receive gave (a failure of the test, and an empty message, when it gave none).
inline WsMessage message_of(const Result<std::optional<WsMessage>>& result) {
  if (!result || !*result) {
    ADD_FAILURE() << "no message: " << error_of(result);
    return {};
  }
  return **result;
}
inline std::string error_of(const Result<void>& result) { return result ? std::string("<sent>") : std::string(result.error()); }

// True once every connection the client opened has been freed (their last handlers run on the pool).
inline bool all_connections_freed(std::chrono::milliseconds limit = kLiveness) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (ws_live_connections() != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Runs each test once over plain TCP and once over TLS.
class PlainAndTls : public testing::TestWithParam<bool> {
 protected:
  bool tls() const { return GetParam(); }
  fakes::WsServer::Options server_options() const { return {.tls = GetParam()}; }
  void TearDown() override { EXPECT_TRUE(all_connections_freed()) << ws_live_connections() << " connections left"; }
};

inline std::string transport_name(const testing::TestParamInfo<bool>& info) { return info.param ? "tls" : "plain"; }

}  // namespace dk::test
