// Compressed bodies: offered and decoded by default (gzip, deflate, zstd, br where built), raw when declined.
#include <gtest/gtest.h>

#include <string>

#include "support.hpp"

namespace dk {
namespace {

using fakes::BodyEncoding;
using fakes::HttpServer;
using fakes::Reply;
using test::error_of;

// About 2000 short, repetitive lines, large enough that a decoding fault shows in the body.
std::string sample_text() {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "headline " + std::to_string(i) + ": markets move on rates\n";
  return text;
}

TEST(HttpCompression, TheClientOffersGzipAndZstd) {
  // The same offer is checked twice: the library's string, and the Accept-Encoding header a real
  // request carries.
  const std::string offered = http_accepted_encodings();
  EXPECT_NE(offered.find("gzip"), std::string::npos) << offered;
  EXPECT_NE(offered.find("zstd"), std::string::npos) << offered;

  HttpServer server;
  server.on("GET", "/", Reply::text(200, "plain"));
  ASSERT_TRUE(test::get(test::make_client(), server.url("/")));
  const std::string sent = server.requests().back().header("Accept-Encoding").value_or("");
  EXPECT_NE(sent.find("gzip"), std::string::npos) << sent;
  EXPECT_NE(sent.find("zstd"), std::string::npos) << sent;
}

TEST(HttpCompression, CompressedBodiesAreDecoded) {
  const std::string text = sample_text();
  HttpServer server;
  const HttpClient client = test::make_client();
  const struct {
    BodyEncoding encoding;
    const char* path;
  } cases[] = {
      {BodyEncoding::gzip, "/gzip"},
      {BodyEncoding::deflate, "/deflate"},
      {BodyEncoding::zstd, "/zstd"},
      {BodyEncoding::identity, "/identity"},
  };
  for (const auto& c : cases) {
    Reply reply = Reply::text(200, text);
    reply.encoding = c.encoding;
    server.on("GET", c.path, reply);
    const Result<HttpResponse> response = test::get(client, server.url(c.path));
    ASSERT_TRUE(response) << c.path << ": " << error_of(response);
    // Compared with EXPECT_TRUE so a failure prints the size instead of the whole body.
    EXPECT_TRUE(response->body == text) << c.path << ": " << response->body.size() << " bytes";
  }
}

TEST(HttpCompression, DeclinedCompressionSendsNoOfferAndKeepsTheBodyAsSent) {
  const std::string text = sample_text();
  HttpServer server;
  Reply reply = Reply::text(200, text);
  reply.encoding = BodyEncoding::zstd;
  server.on("GET", "/zstd", reply);
  HttpClientOptions options;
  // Declining compression drops the Accept-Encoding header. The fake still compresses, so the body
  // arrives as the raw zstd bytes.
  options.accept_compressed = false;
  const Result<HttpResponse> response = test::get(test::make_client(options), server.url("/zstd"));
  ASSERT_TRUE(response) << error_of(response);
  EXPECT_EQ(server.requests().back().header("Accept-Encoding"), std::nullopt);
  EXPECT_EQ(response->body, fakes::zstd_compress(text));
}

TEST(HttpCompression, ACorruptCompressedBodyIsATransportError) {
  HttpServer server;
  Reply reply = Reply::text(200, "this is not gzip at all");
  // The header claims gzip but the body is plain text, so decoding fails.
  reply.headers.emplace_back("Content-Encoding", "gzip");
  server.on("GET", "/broken", reply);
  const Result<HttpResponse> result = test::get(test::make_client(), server.url("/broken"));
  // rfind at position 0 checks that the transport error starts with this text.
  EXPECT_EQ(error_of(result).rfind("could not decode the compressed body", 0), 0u) << error_of(result);
}

}  // namespace
}  // namespace dk
