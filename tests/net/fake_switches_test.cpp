// The loopback HTTP fake's stateful switches, seen through the HTTP client as a peer test sees them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support.hpp"

namespace dk {
namespace {

using fakes::HttpServer;
using fakes::Reply;
using test::error_of;

// What one request came back as: the status and body, or the client's error.
std::string outcome(const Result<HttpResponse>& response) {
  if (!response) return "error";
  return std::to_string(response->status) + " " + response->body;
}

// On a connection of its own: curl sends a request again by itself when a reused connection closes unanswered.
Result<HttpResponse> fresh_get(const HttpClient& client, std::string url) {
  HttpRequest request = HttpRequest::get(std::move(url));
  request.headers.add("Connection", "close");
  return test::send(client, std::move(request));
}

TEST(FakeSwitches, FailTheNextNThenAnswerAsScripted) {
  struct Case {
    const char* what;
    Reply failure;
    std::string failed;
  };
  const std::vector<Case> cases = {
      {"answer 500", Reply::text(500, "scripted failure"), "500 scripted failure"},
      {"drop the connection", Reply::dropped(), "error"},
  };
  for (const Case& c : cases) {
    HttpServer server;
    server.on("GET", "/quote", Reply::text(200, "42"));
    server.on("GET", "/other", Reply::text(200, "untouched"));
    server.fail_next("GET", "/quote", 2, c.failure);
    const HttpClient client = test::make_client();
    EXPECT_EQ(outcome(fresh_get(client, server.url("/other"))), "200 untouched") << c.what << ": other routes";
    std::vector<std::string> seen;
    for (int i = 0; i < 4; ++i) seen.push_back(outcome(fresh_get(client, server.url("/quote?n=" + std::to_string(i)))));
    EXPECT_EQ(seen, (std::vector<std::string>{c.failed, c.failed, "200 42", "200 42"})) << c.what;
    EXPECT_EQ(server.request_count(), 5u) << c.what << ": failed requests are recorded too";
  }
}

TEST(FakeSwitches, TooManyRequestsAfterNWithRetryAfter) {
  HttpServer server;
  server.on("POST", "/orders", Reply::json(200, R"({"ok":true})"));
  server.too_many_after("POST", "/orders", 2, std::chrono::seconds(7));
  const HttpClient client = test::make_client();
  for (int i = 0; i < 4; ++i) {
    const Result<HttpResponse> response =
        test::send(client, HttpRequest::post(server.url("/orders"), "{}", "application/json"));
    ASSERT_TRUE(response) << error_of(response);
    if (i < 2) {
      EXPECT_EQ(response->status, 200) << i;
      EXPECT_FALSE(response->headers.contains("Retry-After")) << i;
    } else {
      EXPECT_EQ(response->status, 429) << i;
      EXPECT_EQ(response->headers.get("Retry-After"), "7") << i;
    }
  }
  server.too_many_after("POST", "/orders", 1);  // a new window: one more is let through
  EXPECT_EQ(test::send(client, HttpRequest::post(server.url("/orders"), "{}", "application/json"))->status, 200);
  const Result<HttpResponse> limited = test::send(client, HttpRequest::post(server.url("/orders"), "{}", "application/json"));
  ASSERT_TRUE(limited) << error_of(limited);
  EXPECT_EQ(limited->status, 429);
  EXPECT_EQ(limited->headers.get("Retry-After"), "1");
}

}  // namespace
}  // namespace dk
