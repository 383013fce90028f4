// The texts the client hands to the page: status with reason phrase, status errors, addresses without secrets.
#include <gtest/gtest.h>

#include <string>

#include "net/http_client.hpp"
#include "net/http_status.hpp"
#include "net/url_text.hpp"

namespace dk {
namespace {

TEST(StatusText, CodeAndStandardReasonPhraseOrUnknownMarker) {
  const struct {
    int status;
    const char* text;
  } cases[] = {
      {200, "200 OK"},
      {401, "401 Unauthorized"},
      {404, "404 Not Found"},
      {429, "429 Too Many Requests"},
      {502, "502 Bad Gateway"},
      {503, "503 Service Unavailable"},
      {599, "599 <unknown status code>"},
      {299, "299 <unknown status code>"},
      {0, "0 <unknown status code>"},
  };
  for (const auto& c : cases) EXPECT_EQ(status_text(c.status), c.text) << c.status;
}

TEST(StatusText, ErrorForStatusCoversExactly400To599) {
  const struct {
    int status;
    const char* text;
  } cases[] = {
      {399, ""},
      {400, "HTTP status client error (400 Bad Request) for url (https://api.example.test/v1/orders)"},
      {404, "HTTP status client error (404 Not Found) for url (https://api.example.test/v1/orders)"},
      {499, "HTTP status client error (499 <unknown status code>) for url (https://api.example.test/v1/orders)"},
      {500, "HTTP status server error (500 Internal Server Error) for url (https://api.example.test/v1/orders)"},
      {599, "HTTP status server error (599 <unknown status code>) for url (https://api.example.test/v1/orders)"},
      {600, ""},
  };
  HttpResponse response;
  response.url = "https://api.example.test/v1/orders?apiKey=SECRET";
  for (const auto& c : cases) {
    response.status = c.status;
    const Result<void> checked = response.error_for_status();
    EXPECT_EQ(checked ? std::string() : checked.error(), c.text) << c.status;
  }
}

TEST(StatusText, DecodeErrorWrapsTheReadersText) {
  HttpResponse response;
  EXPECT_EQ(response.decode_error("missing field `access_token`"),
            "error decoding response body: missing field `access_token`");
}

TEST(UrlForDisplay, DropsUserInformationQueryAndFragment) {
  const struct {
    const char* url;
    const char* shown;
  } cases[] = {
      {"https://host/a/b", "https://host/a/b"},
      {"https://host:8443/a?apiKey=SECRET", "https://host:8443/a"},
      {"https://user:SECRET@host/a#frag", "https://host/a"},
      {"http://u@host", "http://host"},
      {"http://host?x=SECRET", "http://host"},
      {"https://host/p@th?x=1", "https://host/p@th"},
      {"not a url?key=SECRET", "not a url"},
  };
  for (const auto& c : cases) EXPECT_EQ(url_for_display(c.url), c.shown) << c.url;
}

TEST(HttpHeaders, LookupIgnoresAsciiCaseAndKeepsOrder) {
  HttpHeaders headers{{"Content-Type", "text/plain"}, {"set-cookie", "a=1"}, {"Set-Cookie", "b=2"}};
  EXPECT_EQ(headers.get("content-type"), "text/plain");
  EXPECT_EQ(headers.get("CONTENT-TYPE"), "text/plain");
  EXPECT_EQ(headers.get("Content-Length"), std::nullopt);
  EXPECT_EQ(headers.get_all("SET-COOKIE"), (std::vector<std::string_view>{"a=1", "b=2"}));
  headers.set("Set-Cookie", "c=3");
  EXPECT_EQ(headers.get_all("set-cookie"), (std::vector<std::string_view>{"c=3"}));
  headers.remove("CONTENT-type");
  EXPECT_FALSE(headers.contains("Content-Type"));
}

}  // namespace
}  // namespace dk
