#pragma once
// Shared by the HTTP client tests: building clients that trust the test CA, and sending from the test thread.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>

#include "fakes/http_server.hpp"
#include "fakes/test_ca.hpp"
#include "net/http_client.hpp"
#include "runtime/runtime.hpp"

namespace dk::test {

using namespace std::chrono_literals;

// Limit for anything that must happen eventually; only a hang reaches it.
inline constexpr auto kLiveness = std::chrono::milliseconds(20'000);

inline HttpClient make_client(HttpClientOptions options = {}) {
  Result<HttpClient> client = HttpClient::build(std::move(options));
  EXPECT_TRUE(client.has_value()) << (client ? std::string() : std::string(client.error()));
  return std::move(*client);
}

inline HttpClient trusting_client(HttpClientOptions options = {}) {
  options.extra_ca_file = fakes::TestCa::instance().ca_file();
  return make_client(std::move(options));
}

inline Result<HttpResponse> send(const HttpClient& client, HttpRequest request) {
  return block_on(client.send(std::move(request)));
}

inline Result<HttpResponse> get(const HttpClient& client, std::string url) {
  return send(client, HttpRequest::get(std::move(url)));
}

// The error text of a result that must have failed (a readable message when it did not).
inline std::string error_of(const Result<HttpResponse>& result) {
  if (result) return "<succeeded with status " + std::to_string(result->status) + ">";
  return result.error();
}

}  // namespace dk::test
