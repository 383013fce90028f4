// Redirects: returned as they are unless the caller allows some, followed up to the limit, credentials kept home.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support.hpp"

namespace dk {
namespace {

using fakes::HttpServer;
using fakes::Reply;
using test::error_of;

TEST(HttpRedirect, NotFollowedUnlessTheCallerAllowsIt) {
  HttpServer server;
  server.on("GET", "/start", Reply::redirect(302, "/final"));
  server.on("GET", "/final", Reply::text(200, "arrived"));

  const Result<HttpResponse> returned = test::get(test::make_client(), server.url("/start"));
  ASSERT_TRUE(returned) << error_of(returned);
  EXPECT_EQ(returned->status, 302);
  EXPECT_EQ(returned->headers.get("Location"), "/final");
  EXPECT_EQ(returned->url, server.url("/start"));
  EXPECT_EQ(server.request_count(), 1u);

  HttpRequest allowed = HttpRequest::get(server.url("/start"));
  allowed.max_redirects = 10;
  const Result<HttpResponse> followed = test::send(test::make_client(), std::move(allowed));
  ASSERT_TRUE(followed) << error_of(followed);
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "arrived");
  EXPECT_EQ(followed->url, server.url("/final"));
  EXPECT_FALSE(followed->headers.contains("Location"));  // the headers are the final reply's

  HttpClientOptions options;
  options.max_redirects = 10;
  const Result<HttpResponse> by_client = test::get(test::make_client(options), server.url("/start"));
  ASSERT_TRUE(by_client) << error_of(by_client);
  EXPECT_EQ(by_client->body, "arrived");
}

TEST(HttpRedirect, EveryRedirectStatusIsFollowedWhenAllowed) {
  HttpServer server;
  server.on("GET", "/final", Reply::text(200, "arrived"));
  HttpClientOptions options;
  options.max_redirects = 3;
  const HttpClient client = test::make_client(options);
  for (const int status : {301, 302, 303, 307, 308}) {
    const std::string path = "/from/" + std::to_string(status);
    server.on("GET", path, Reply::redirect(status, server.url("/final")));
    const Result<HttpResponse> response = test::get(client, server.url(path));
    ASSERT_TRUE(response) << status << ": " << error_of(response);
    EXPECT_EQ(response->body, "arrived") << status;
  }
}

TEST(HttpRedirect, APostRedirectedWith303BecomesAGetAnd307KeepsTheBody) {
  HttpServer server;
  server.on("POST", "/see-other", Reply::redirect(303, "/landing"));
  server.on("POST", "/temporary", Reply::redirect(307, "/landing"));
  server.on("GET", "/landing", Reply::text(200, "got"));
  server.on("POST", "/landing", Reply::text(200, "posted"));
  HttpClientOptions options;
  options.max_redirects = 3;
  const HttpClient client = test::make_client(options);

  const Result<HttpResponse> see_other =
      test::send(client, HttpRequest::post(server.url("/see-other"), "a=1", "application/x-www-form-urlencoded"));
  ASSERT_TRUE(see_other) << error_of(see_other);
  EXPECT_EQ(see_other->body, "got");
  EXPECT_EQ(server.requests().back().body, "");

  const Result<HttpResponse> temporary =
      test::send(client, HttpRequest::post(server.url("/temporary"), "a=1", "application/x-www-form-urlencoded"));
  ASSERT_TRUE(temporary) << error_of(temporary);
  EXPECT_EQ(temporary->body, "posted");
  EXPECT_EQ(server.requests().back().body, "a=1");
}

TEST(HttpRedirect, MoreRedirectsThanAllowedFail) {
  HttpServer server;
  server.on("GET", "/loop", [&](const fakes::ReceivedRequest& request) {
    const int hop = request.target == "/loop" ? 1 : std::stoi(request.target.substr(request.target.find('=') + 1));
    return Reply::redirect(302, "/loop?hop=" + std::to_string(hop + 1));
  });
  HttpRequest request = HttpRequest::get(server.url("/loop"));
  request.max_redirects = 3;
  const Result<HttpResponse> result = test::send(test::make_client(), std::move(request));
  EXPECT_EQ(error_of(result), "too many redirects (more than 3) for url (" + server.url("/loop") + ")");
  EXPECT_EQ(server.request_count(), 4u);  // the first request and three redirects
}

TEST(HttpRedirect, CredentialsAreNotSentToAnotherOrigin) {
  HttpServer home;
  HttpServer elsewhere;
  home.on("GET", "/start", Reply::redirect(302, elsewhere.url("/landing")));
  elsewhere.on("GET", "/landing", Reply::text(200, "landed"));
  HttpRequest request = HttpRequest::get(home.url("/start"));
  request.headers.add("Authorization", "Bearer SECRET");
  request.headers.add("Cookie", "session=SECRET");
  request.headers.add("X-Trace", "kept");
  request.max_redirects = 2;
  const Result<HttpResponse> response = test::send(test::make_client(), std::move(request));
  ASSERT_TRUE(response) << error_of(response);
  EXPECT_EQ(response->body, "landed");
  EXPECT_EQ(home.requests().at(0).header("Authorization"), "Bearer SECRET");
  const fakes::ReceivedRequest landed = elsewhere.requests().at(0);
  EXPECT_EQ(landed.header("Authorization"), std::nullopt);
  EXPECT_EQ(landed.header("Cookie"), std::nullopt);
  // Venue keys travel in headers of their own: nothing the caller set crosses to another origin.
  EXPECT_EQ(landed.header("X-Trace"), std::nullopt);
}

TEST(HttpRedirect, CallerHeadersFollowSameOriginHopsOnlyAndNeverComeBack) {
  HttpServer home;
  HttpServer elsewhere;
  home.on("GET", "/start", Reply::redirect(302, "/next"));
  home.on("GET", "/next", Reply::redirect(307, elsewhere.url("/away")));
  elsewhere.on("GET", "/away", Reply::redirect(302, home.url("/back")));
  home.on("GET", "/back", Reply::text(200, "home again"));
  HttpRequest request = HttpRequest::get(home.url("/start"));
  request.headers.add("X-Api-Key", "VENUE-KEY");
  request.headers.add("Authorization", "Bearer SECRET");
  request.max_redirects = 5;
  const Result<HttpResponse> response = test::send(test::make_client(), std::move(request));
  ASSERT_TRUE(response) << error_of(response);
  EXPECT_EQ(response->body, "home again");
  EXPECT_EQ(response->url, home.url("/back"));

  const std::vector<fakes::ReceivedRequest> at_home = home.requests();
  ASSERT_EQ(at_home.size(), 3u);
  for (std::size_t i : {0u, 1u}) {  // /start and its same-origin hop /next
    EXPECT_EQ(at_home[i].header("X-Api-Key"), "VENUE-KEY") << at_home[i].target;
    EXPECT_EQ(at_home[i].header("Authorization"), "Bearer SECRET") << at_home[i].target;
  }
  ASSERT_EQ(elsewhere.request_count(), 1u);
  EXPECT_EQ(elsewhere.requests()[0].header("X-Api-Key"), std::nullopt);
  EXPECT_EQ(at_home[2].path, "/back");
  EXPECT_EQ(at_home[2].header("X-Api-Key"), std::nullopt);  // once dropped, gone for the rest of the chain
}

TEST(HttpRedirect, ABodySentOnToAnotherOriginKeepsOnlyItsType) {
  HttpServer home;
  HttpServer elsewhere;
  home.on("POST", "/submit", Reply::redirect(308, elsewhere.url("/submit")));
  elsewhere.on("POST", "/submit", Reply::text(200, "taken"));
  HttpRequest request = HttpRequest::post(home.url("/submit"), "{\"a\":1}", "application/json");
  request.headers.add("X-Api-Key", "VENUE-KEY");
  request.max_redirects = 2;
  const Result<HttpResponse> response = test::send(test::make_client(), std::move(request));
  ASSERT_TRUE(response) << error_of(response);
  ASSERT_EQ(elsewhere.request_count(), 1u);
  const fakes::ReceivedRequest landed = elsewhere.requests()[0];
  EXPECT_EQ(landed.body, "{\"a\":1}");
  EXPECT_EQ(landed.header("Content-Type"), "application/json");
  EXPECT_EQ(landed.header("X-Api-Key"), std::nullopt);
}

TEST(HttpRedirect, ASinkSeesOnlyTheFinalReply) {
  HttpServer server;
  server.on("GET", "/start", [](const fakes::ReceivedRequest&) {
    Reply reply = Reply::redirect(302, "/final");
    reply.body = "moved, see /final";
    return reply;
  });
  server.on("GET", "/final", Reply::text(200, "the file"));
  std::vector<int> heads;
  std::string received;
  HttpRequest request = HttpRequest::get(server.url("/start"));
  request.max_redirects = 2;
  request.body_sink = std::make_shared<HttpBodySink>(HttpBodySink{
      .on_head = [&](int status, const HttpHeaders&) -> Result<void> {
        heads.push_back(status);
        return {};
      },
      .on_chunk = [&](std::string_view chunk) -> Result<void> {
        received += chunk;
        return {};
      }});
  const Result<HttpResponse> response = test::send(test::make_client(), std::move(request));
  ASSERT_TRUE(response) << error_of(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(heads, std::vector<int>{200});
  EXPECT_EQ(received, "the file");
}

TEST(HttpRedirect, TheTimeLimitCoversAllHopsTogether) {
  HttpServer server;
  Reply slow_hop = Reply::redirect(302, "/slow-final");
  slow_hop.delay = std::chrono::milliseconds(700);
  server.on("GET", "/slow-start", slow_hop);
  Reply slow_final = Reply::text(200, "late");
  slow_final.delay = std::chrono::milliseconds(700);
  server.on("GET", "/slow-final", slow_final);
  HttpRequest request = HttpRequest::get(server.url("/slow-start"));
  request.max_redirects = 2;
  request.timeout = std::chrono::seconds(1);  // each hop alone fits, both together do not
  const Result<HttpResponse> result = test::send(test::make_client(), std::move(request));
  EXPECT_TRUE(error_of(result).starts_with("request timed out after 1 s for url (")) << error_of(result);
}

TEST(HttpRedirect, OnlyHttpAndHttpsTargetsAreFollowed) {
  HttpServer server;
  server.on("GET", "/to-file", Reply::redirect(302, "file:///etc/passwd"));
  HttpRequest request = HttpRequest::get(server.url("/to-file"));
  request.max_redirects = 3;
  const Result<HttpResponse> result = test::send(test::make_client(), std::move(request));
  EXPECT_FALSE(result) << "followed to a file";
}

}  // namespace
}  // namespace dk
