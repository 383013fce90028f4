// What goes out and what comes back: methods, headers, bodies, statuses, user agents, the shared client.
#include <gtest/gtest.h>

#include <string>

#include "net/shared_http_client.hpp"
#include "support.hpp"

namespace dk {
namespace {

using fakes::HttpServer;
using fakes::Reply;
using test::error_of;

TEST(HttpExchange, ResponseCarriesStatusHeadersBodyAndTheServerSeesTheRequest) {
  HttpServer server;
  Reply reply = Reply::json(201, R"({"ok":true})");
  reply.headers.emplace_back("X-Request-Id", "abc");
  server.on("GET", "/v1/items", reply);

  HttpRequest request = HttpRequest::get(server.url("/v1/items?symbol=ES&limit=2"));
  request.headers.add("Authorization", "Bearer token-1");
  request.headers.add("X-Empty", "");
  const Result<HttpResponse> response = test::send(test::make_client(), std::move(request));

  ASSERT_TRUE(response) << error_of(response);
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->body, R"({"ok":true})");
  EXPECT_EQ(response->headers.get("content-type"), "application/json");
  EXPECT_EQ(response->headers.get("x-request-id"), "abc");
  EXPECT_EQ(response->url, server.url("/v1/items?symbol=ES&limit=2"));

  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/v1/items?symbol=ES&limit=2");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer token-1");
  EXPECT_EQ(seen[0].header("x-empty"), "");
  EXPECT_EQ(seen[0].body, "");
}

TEST(HttpExchange, DotSegmentsReachThePeerUnfolded) {
  HttpServer server;
  const HttpClient client = test::make_client();
  for (const char* target : {"/v2/orders/..", "/v2/orders/.", "/v2/positions/../orders", "/a/./b/../c"}) {
    HttpRequest request = HttpRequest::get(server.url(target));
    request.method = "DELETE";
    ASSERT_TRUE(test::send(client, std::move(request)));
    EXPECT_EQ(server.requests().back().target, target);
  }
}

TEST(HttpExchange, MethodsAndBodiesArriveAsSent) {
  const struct {
    const char* method;
    const char* body;
    const char* content_type;  // null: none given
  } cases[] = {
      {"POST", R"({"a":1})", "application/json"},
      {"POST", "", nullptr},
      {"PUT", "x=1", "application/x-www-form-urlencoded"},
      {"PATCH", R"({"b":2})", "application/json"},
      {"DELETE", "", nullptr},
      {"DELETE", R"({"ids":[1]})", "application/json"},
      {"OPTIONS", "", nullptr},
  };
  HttpServer server;
  const HttpClient client = test::make_client();
  for (const auto& c : cases) {
    server.on(c.method, "/m", Reply::text(200, std::string("did ") + c.method));
    HttpRequest request;
    request.method = c.method;
    request.url = server.url("/m");
    request.body = c.body;
    if (c.content_type != nullptr) request.headers.add("Content-Type", c.content_type);
    const Result<HttpResponse> response = test::send(client, std::move(request));
    ASSERT_TRUE(response) << c.method << ": " << error_of(response);
    EXPECT_EQ(response->body, std::string("did ") + c.method);

    const fakes::ReceivedRequest seen = server.requests().back();
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.body, c.body) << c.method;
    // No content type of the client's own invention, and no 100-continue round trip.
    EXPECT_EQ(seen.header("Content-Type"), c.content_type ? std::optional<std::string>(c.content_type) : std::nullopt)
        << c.method;
    EXPECT_EQ(seen.header("Expect"), std::nullopt);
  }
}

TEST(HttpExchange, HeadReturnsHeadersWithoutWaitingForABody) {
  HttpServer server;
  server.on("HEAD", "/file", Reply::text(200, std::string(1000, 'x')));
  HttpRequest request = HttpRequest::get(server.url("/file"));
  request.method = "HEAD";
  const Result<HttpResponse> response = test::send(test::make_client(), std::move(request));
  ASSERT_TRUE(response) << error_of(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->headers.get("Content-Length"), "1000");
  EXPECT_EQ(response->body, "");
}

TEST(HttpExchange, ErrorStatusesAreResponsesAndErrorForStatusNamesThem) {
  const struct {
    int status;
    const char* error;  // from error_for_status, with {} for the address
  } cases[] = {
      {200, ""},
      {302, ""},
      {404, "HTTP status client error (404 Not Found) for url ({})"},
      {503, "HTTP status server error (503 Service Unavailable) for url ({})"},
  };
  HttpServer server;
  const HttpClient client = test::make_client();
  for (const auto& c : cases) {
    const std::string path = "/status/" + std::to_string(c.status);
    server.on("GET", path, Reply::text(c.status, "body of " + std::to_string(c.status)));
    const Result<HttpResponse> response = test::get(client, server.url(path + "?key=SECRET"));
    ASSERT_TRUE(response) << error_of(response);
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->body, "body of " + std::to_string(c.status));  // the body of any status is readable
    const Result<void> checked = response->error_for_status();
    std::string expected = c.error;
    if (const auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, server.url(path));
    EXPECT_EQ(checked ? std::string() : checked.error(), expected);
  }
}

TEST(HttpExchange, UserAgentComesFromTheClientOrTheRequest) {
  const struct {
    const char* name;
    std::optional<std::string> client_agent;
    std::optional<std::string> request_agent;
    std::optional<std::string> sent;
  } cases[] = {
      {"no agent by default", std::nullopt, std::nullopt, std::nullopt},
      {"the client's", "dravenkol/0.2", std::nullopt, "dravenkol/0.2"},
      {"the request's over none", std::nullopt, "Mozilla/5.0 (dravenkol)", "Mozilla/5.0 (dravenkol)"},
      {"the request's over the client's", "dravenkol/0.2", "dravenkol/0.1 (war-room)", "dravenkol/0.1 (war-room)"},
      {"none for this request", "dravenkol/0.2", "", std::nullopt},
  };
  HttpServer server;
  server.on("GET", "/ua", Reply::text(200, "ok"));
  for (const auto& c : cases) {
    HttpClientOptions options;
    options.user_agent = c.client_agent;
    HttpRequest request = HttpRequest::get(server.url("/ua"));
    request.user_agent = c.request_agent;
    const Result<HttpResponse> response = test::send(test::make_client(options), std::move(request));
    ASSERT_TRUE(response) << c.name << ": " << error_of(response);
    EXPECT_EQ(server.requests().back().header("User-Agent"), c.sent) << c.name;
  }
}

TEST(HttpExchange, SharedClientIdentifiesItselfAndLimitsEachRequestTo15Seconds) {
  HttpServer server;
  server.on("GET", "/accounts", Reply::json(200, "[]"));
  const Result<HttpClient> client = shared_http_client();
  ASSERT_TRUE(client) << client.error();
  EXPECT_EQ(client->options().timeout, std::chrono::seconds(15));
  EXPECT_EQ(client->options().user_agent, "dravenkol/0.2");
  EXPECT_EQ(client->options().max_redirects, 0);

  for (int i = 0; i < 2; ++i) ASSERT_TRUE(test::get(*client, server.url("/accounts")));
  for (const auto& seen : server.requests()) EXPECT_EQ(seen.header("User-Agent"), "dravenkol/0.2");
}

TEST(HttpExchange, TheClientMayGoAwayWhileItsRequestRuns) {
  HttpServer server;
  Reply slow = Reply::text(200, "late but fine");
  slow.delay = std::chrono::milliseconds(100);
  server.on("GET", "/slow", slow);
  Task<Result<HttpResponse>> pending = [&] {
    const HttpClient client = test::make_client();
    return client.get(server.url("/slow"));
  }();
  const Result<HttpResponse> response = block_on(std::move(pending));
  ASSERT_TRUE(response) << error_of(response);
  EXPECT_EQ(response->body, "late but fine");
}

TEST(HttpExchange, InvalidRequestsFailBeforeAnythingIsSent) {
  HttpServer server;
  const HttpClient client = test::make_client();
  const auto with = [&](auto change) {
    HttpRequest request = HttpRequest::get(server.url("/x?token=SECRET"));
    change(request);
    return test::send(client, std::move(request));
  };
  const std::string shown = server.url("/x");
  const struct {
    const char* name;
    Result<HttpResponse> result;
    std::string text;
  } cases[] = {
      {"header injection", with([](HttpRequest& r) { r.headers.add("X-A", "1\r\nX-Injected: 2"); }),
       "invalid value of header X-A for url (" + shown + ")"},
      {"bad header name", with([](HttpRequest& r) { r.headers.add("Bad Name", "1"); }),
       "invalid header name for url (" + shown + ")"},
      {"bad method", with([](HttpRequest& r) { r.method = "GE T"; }), "invalid HTTP method for url (" + shown + ")"},
      {"bad agent", with([](HttpRequest& r) { r.user_agent = "a\nb"; }), "invalid user agent for url (" + shown + ")"},
      {"other scheme", with([](HttpRequest& r) { r.url = "ftp://127.0.0.1/x?token=SECRET"; }),
       "unsupported URL scheme \"ftp\" for url (ftp://127.0.0.1/x)"},
      {"not an address", with([](HttpRequest& r) { r.url = "no address?token=SECRET"; }),
       "invalid URL: Bad scheme"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(c.result), c.text) << c.name;
    EXPECT_EQ(error_of(c.result).find("SECRET"), std::string::npos) << c.name;
  }
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace dk
