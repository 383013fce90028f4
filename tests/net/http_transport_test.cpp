// Failures below the status line: time-outs, refused and dropped connections, TLS trust, body limits.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support.hpp"

namespace dk {
namespace {

using fakes::HttpServer;
using fakes::Reply;
using fakes::TestCa;
using test::error_of;
using Clock = std::chrono::steady_clock;

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

TEST(HttpTimeout, AServerThatNeverAnswersFailsAtTheLimitOfTheRequestOrTheClient) {
  HttpServer server;
  Reply hang;
  hang.hang = true;
  server.on("GET", "/hang", hang);

  const struct {
    const char* name;
    std::chrono::milliseconds client_limit;
    std::optional<std::chrono::milliseconds> request_limit;
    const char* shown;
  } cases[] = {
      {"the request's limit", std::chrono::milliseconds(30'000), std::chrono::milliseconds(250), "250 ms"},
      {"the client's limit", std::chrono::milliseconds(300), std::nullopt, "300 ms"},
      {"whole seconds", std::chrono::milliseconds(30'000), std::chrono::milliseconds(1000), "1 s"},
  };
  for (const auto& c : cases) {
    HttpClientOptions options;
    options.timeout = c.client_limit;
    HttpRequest request = HttpRequest::get(server.url("/hang?apiKey=SECRET"));
    request.timeout = c.request_limit;
    const auto limit = c.request_limit.value_or(c.client_limit);
    const auto started = Clock::now();
    const Result<HttpResponse> result = test::send(test::make_client(options), std::move(request));
    const auto took = Clock::now() - started;
    EXPECT_EQ(error_of(result),
              std::string("request timed out after ") + c.shown + " for url (" + server.url("/hang") + ")")
        << c.name;
    EXPECT_GE(took, limit) << c.name;
    EXPECT_LT(took, test::kLiveness) << c.name;
  }
}

TEST(HttpTimeout, TheLimitCoversReadingTheBody) {
  HttpServer server;
  Reply trickle = Reply::text(200, std::string(40, 'x'));
  trickle.trickle_bytes = 1;
  trickle.trickle_interval = std::chrono::milliseconds(50);  // 2 s for the whole body
  server.on("GET", "/trickle", trickle);
  HttpRequest request = HttpRequest::get(server.url("/trickle"));
  request.timeout = std::chrono::milliseconds(300);
  const Result<HttpResponse> result = test::send(test::make_client(), std::move(request));
  EXPECT_TRUE(starts_with(error_of(result), "request timed out after 300 ms")) << error_of(result);
}

TEST(HttpTimeout, TheIdleLimitCountsSilenceNotTheWholeTransfer) {
  HttpServer server;
  Reply hang;
  hang.hang = true;
  server.on("GET", "/hang", hang);
  Reply trickle = Reply::text(200, std::string(20, 'x'));
  trickle.trickle_bytes = 1;
  trickle.trickle_interval = std::chrono::milliseconds(100);  // 2 s in all, never 400 ms silent
  server.on("GET", "/trickle", trickle);

  HttpRequest silent = HttpRequest::get(server.url("/hang?apiKey=SECRET"));
  silent.timeout = std::chrono::milliseconds(0);
  silent.idle_timeout = std::chrono::milliseconds(500);
  const auto started = Clock::now();
  const Result<HttpResponse> stalled = test::send(test::make_client(), std::move(silent));
  EXPECT_EQ(error_of(stalled), "no data arrived for 500 ms for url (" + server.url("/hang") + ")");
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(500));
  EXPECT_LT(Clock::now() - started, test::kLiveness);

  HttpRequest slow = HttpRequest::get(server.url("/trickle"));
  slow.timeout = std::chrono::milliseconds(0);
  slow.idle_timeout = std::chrono::milliseconds(1000);
  const Result<HttpResponse> whole = test::send(test::make_client(), std::move(slow));
  ASSERT_TRUE(whole) << error_of(whole);
  EXPECT_EQ(whole->body, std::string(20, 'x'));
}

TEST(HttpTimeout, TheConnectLimitCoversATlsPeerThatNeverAnswers) {
  // A listener that accepts (in the kernel's backlog) but never speaks TLS.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  HttpRequest request = HttpRequest::get("https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x");
  request.timeout = std::chrono::milliseconds(0);
  request.connect_timeout = std::chrono::milliseconds(400);
  const auto started = Clock::now();
  const Result<HttpResponse> result = test::send(test::make_client(), std::move(request));
  ::close(listener);
  EXPECT_TRUE(starts_with(error_of(result), "could not connect within 400 ms")) << error_of(result);
  EXPECT_LT(Clock::now() - started, test::kLiveness);
}

TEST(HttpConnection, RefusedConnectionNamesTheAddress) {
  // A port that was free a moment ago and has nobody listening.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(probe);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/v1/x";

  const Result<HttpResponse> result = test::get(test::make_client(), url + "?token=SECRET");
  EXPECT_EQ(error_of(result), "could not connect: connection refused for url (" + url + ")");
}

TEST(HttpConnection, AServerThatClosesWithoutAnsweringIsATransportError) {
  HttpServer server;
  Reply silent;
  silent.close_without_reply = true;
  server.on("GET", "/silent", silent);
  const Result<HttpResponse> result = test::get(test::make_client(), server.url("/silent"));
  EXPECT_EQ(error_of(result),
            "the server closed the connection without answering for url (" + server.url("/silent") + ")");
}

TEST(HttpTls, TheTestCaMakesThePeerTrustedUnderBothOfItsNames) {
  HttpServer server({.tls = true});
  server.on("GET", "/secure", Reply::text(200, "over tls"));
  const HttpClient client = test::trusting_client();
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    const std::string url = "https://" + host + ":" + std::to_string(server.port()) + "/secure";
    const Result<HttpResponse> response = test::get(client, url);
    ASSERT_TRUE(response) << host << ": " << error_of(response);
    EXPECT_EQ(response->body, "over tls");
  }
}

TEST(HttpTls, WithoutTheTestCaThePeerIsRefusedEvenAfterATrustedExchange) {
  HttpServer server({.tls = true});
  server.on("GET", "/secure", Reply::text(200, "over tls"));
  const HttpClient trusting = test::trusting_client();
  const HttpClient plain = test::make_client();
  // Alternating: neither a kept connection, a resumed TLS session nor a shared store may carry the test CA over.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(test::get(trusting, server.url("/secure"))) << round;
    const Result<HttpResponse> refused = test::get(plain, server.url("/secure"));
    EXPECT_TRUE(starts_with(error_of(refused), "TLS certificate verification failed (SSL certificate problem: "))
        << error_of(refused);
    EXPECT_NE(error_of(refused).find("for url (" + server.url("/secure") + ")"), std::string::npos);
  }
  EXPECT_EQ(server.request_count(), 2u);  // the refused handshakes carried no request
}

TEST(HttpTls, ACertificateForAnotherNameOrFromAnotherCaIsRefused) {
  const struct {
    const char* name;
    HttpServer::Options options;
    const char* detail;
  } cases[] = {
      {"another name", {.tls = true, .cert_names = {"elsewhere.test"}}, "no alternative certificate subject name"},
      {"another CA", {.tls = true, .ca = &TestCa::stranger()}, "SSL certificate problem"},
  };
  const HttpClient client = test::trusting_client();
  for (const auto& c : cases) {
    HttpServer server(c.options);
    server.on("GET", "/", Reply::text(200, "should not be seen"));
    const Result<HttpResponse> result = test::get(client, server.url("/"));
    EXPECT_TRUE(starts_with(error_of(result), "TLS certificate verification failed")) << c.name << ": "
                                                                                    << error_of(result);
    EXPECT_NE(error_of(result).find(c.detail), std::string::npos) << c.name << ": " << error_of(result);
  }
}

TEST(HttpTls, AnUnreadableCaFileFailsTheBuild) {
  HttpClientOptions options;
  options.extra_ca_file = "/nonexistent/ca.pem";
  const Result<HttpClient> client = HttpClient::build(options);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error(), "could not read the CA file /nonexistent/ca.pem: No such file or directory");
}

std::string patterned(std::size_t size) {
  std::string body(size, '\0');
  std::uint32_t state = 12345;
  for (char& c : body) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  return body;
}

TEST(HttpBody, LargeBodiesArriveWholeAndLimitsHold) {
  HttpServer server;
  const std::string large = patterned(24u << 20);
  server.on("GET", "/large", Reply::text(200, large));
  server.on("GET", "/zeros", [](const fakes::ReceivedRequest&) {
    Reply bomb = Reply::text(200, std::string(8u << 20, '\0'));  // a few KiB on the wire
    bomb.encoding = fakes::BodyEncoding::gzip;
    return bomb;
  });
  const HttpClient client = test::make_client();

  const Result<HttpResponse> whole = test::get(client, server.url("/large"));
  ASSERT_TRUE(whole) << error_of(whole);
  EXPECT_TRUE(whole->body == large) << "got " << whole->body.size() << " bytes";

  const struct {
    const char* path;
    std::size_t limit;
  } limited[] = {{"/large", 1u << 20}, {"/zeros", 1u << 20}};
  for (const auto& c : limited) {
    HttpRequest request = HttpRequest::get(server.url(c.path));
    request.max_body_bytes = c.limit;
    const Result<HttpResponse> result = test::send(client, std::move(request));
    EXPECT_EQ(error_of(result), "the response body is larger than the limit of 1048576 bytes for url (" +
                                    server.url(c.path) + ")");
  }
}

TEST(HttpBody, ASinkReceivesTheHeadFirstThenEveryChunk) {
  HttpServer server;
  const std::string body = patterned(3u << 20);
  Reply reply = Reply::text(200, body);
  reply.trickle_bytes = 256u << 10;
  reply.trickle_interval = std::chrono::milliseconds(5);
  server.on("GET", "/download", reply);

  int head_status = 0;
  std::string announced;
  std::string received;
  bool chunk_before_head = false;
  HttpRequest request = HttpRequest::get(server.url("/download"));
  request.body_sink = std::make_shared<HttpBodySink>(HttpBodySink{
      .on_head =
          [&](int status, const HttpHeaders& headers) {
            head_status = status;
            announced = std::string(headers.get("Content-Length").value_or(""));
            return Result<void>();
          },
      .on_chunk =
          [&](std::string_view chunk) {
            chunk_before_head = chunk_before_head || head_status == 0;
            received.append(chunk);
            return Result<void>();
          },
  });
  request.max_body_bytes = 1024;  // does not apply to a sink
  const Result<HttpResponse> response = test::send(test::make_client(), std::move(request));
  ASSERT_TRUE(response) << error_of(response);
  EXPECT_EQ(head_status, 200);
  EXPECT_EQ(announced, std::to_string(body.size()));
  EXPECT_FALSE(chunk_before_head);
  EXPECT_TRUE(received == body) << received.size();
  EXPECT_TRUE(response->body.empty());
}

TEST(HttpBody, ASinkFailureEndsTheTransferWithTheSinksText) {
  HttpServer server;
  Reply reply = Reply::text(200, patterned(1u << 20));
  reply.trickle_bytes = 64u << 10;
  reply.trickle_interval = std::chrono::milliseconds(5);
  server.on("GET", "/download", reply);
  std::size_t chunks = 0;
  HttpRequest request = HttpRequest::get(server.url("/download"));
  request.body_sink = std::make_shared<HttpBodySink>(HttpBodySink{
      .on_head = {},
      .on_chunk = [&](std::string_view) -> Result<void> {
        if (++chunks == 2) return fail("disk full");
        return {};
      },
  });
  const Result<HttpResponse> result = test::send(test::make_client(), std::move(request));
  EXPECT_EQ(error_of(result), "disk full");
  EXPECT_EQ(chunks, 2u);
  EXPECT_TRUE(server.wait_for_dropped(1));
}

}  // namespace
}  // namespace dk
