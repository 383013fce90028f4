// What every Alpaca request carries and how a refused one reads: the key headers and no user agent of ours, the
// error text chosen from the reply (Alpaca's message, the wash-trade wording, the body's start, the status), the
// client's own words for a transport failure or the time limit, and the number texts Alpaca sends.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "alpaca/text.hpp"
#include "support.hpp"
#include "support/loopback.hpp"

namespace dk {
namespace {

using test::error;
using test::ok;
using AlpacaClient = test::AlpacaFixture;

TEST_F(AlpacaClient, EveryRequestCarriesTheModesKeyPairAndNoUserAgent) {
  both_pairs(true);
  paper.route("GET", "/v2/account", fakes::Reply::json(200, "{}"));
  ASSERT_TRUE(call("alpaca_account").ok);
  const fakes::ReceivedRequest r = paper.server.requests().at(0);
  EXPECT_EQ(r.header("APCA-API-KEY-ID"), test::kPaperKey);
  EXPECT_EQ(r.header("APCA-API-SECRET-KEY"), test::kPaperSecret);
  EXPECT_FALSE(r.header("User-Agent"));
  // The key id comes before the secret.
  std::vector<std::string> names;
  for (const auto& [name, value] : r.headers) names.push_back(name);
  const auto key_at = std::find(names.begin(), names.end(), "APCA-API-KEY-ID");
  const auto secret_at = std::find(names.begin(), names.end(), "APCA-API-SECRET-KEY");
  EXPECT_LT(key_at, secret_at);
}

TEST_F(AlpacaClient, ARefusedRequestFailsWithTheTextItsReplyGives) {
  // The page is padded past 5000 bytes so that the expected text, its first 160 bytes, shows that
  // a long body that is not JSON is cut to its start.
  std::string html = "<!DOCTYPE html><html><head><title>502</title></head><body>";
  while (html.size() < 5000) html += "<p>upstream connect error or disconnect/reset before headers</p>";
  std::string wide;  // 170 characters of two bytes each
  // Each "é" is two bytes, so the 340-byte body is cut at 320 bytes, which is 160 whole
  // characters: the same 160 taken from the ASCII page, and no character is split.
  for (int i = 0; i < 170; ++i) wide += "é";
  // The table shows how the error text is chosen. A non-empty string "message" is used as it
  // stands. Any mention of a wash trade, in any case, in the message or in a plain body gives the
  // fixed open-order text. An empty or non-string message, a missing one or a JSON array gives the
  // body itself. An invalid byte becomes U+FFFD. An empty body gives the status with its reason
  // phrase, or "<unknown status code>" for 599.
  const struct {
    int status;
    std::string body;
    std::string expected;
  } cases[] = {
      {422, R"({"code":40010001,"message":"qty must be > 0"})", "qty must be > 0"},
      {403, R"({"code":40310000,"message":"potential WASH TRADE detected. use complex orders"})",
       "You have an open order on this symbol. Cancel it first."},
      {403, R"({"message":"Wash Trade rejected"})", "You have an open order on this symbol. Cancel it first."},
      {403, R"({"code":40310000,"message":""})", R"({"code":40310000,"message":""})"},
      {403, R"({"message":5})", R"({"message":5})"},
      {403, R"({"code":40310000})", R"({"code":40310000})"},
      {403, R"(["message","x"])", R"(["message","x"])"},
      {500, html, html.substr(0, 160)},
      {500, wide, wide.substr(0, 320)},
      {500, "bad \xff byte", "bad \xEF\xBF\xBD byte"},
      {404, "", "Alpaca returned 404 Not Found"},
      {599, "", "Alpaca returned 599 <unknown status code>"},
      {500, "a wash trade in plain text", "You have an open order on this symbol. Cancel it first."},
  };
  // Paper mode, so every case's reply is routed on the paper fake.
  both_pairs(true);
  for (const auto& c : cases) {
    paper.route("GET", "/v2/account", fakes::Reply::text(c.status, c.body));
    // The failure message prints the status and only the body's first 40 bytes, enough to tell the
    // cases apart without printing the whole 5000-byte page.
    EXPECT_EQ(call("alpaca_account"), error(c.expected)) << c.status << " " << c.body.substr(0, 40);
  }
}

TEST_F(AlpacaClient, AReplyWithoutContentPasses) {
  both_pairs(false);
  // In live mode, so this route is on the live fake. A 204 with an empty body must come back as ok
  // "null" and not as a decoding error.
  live.route("DELETE", "/v2/orders/abc", fakes::Reply::text(204, ""));
  EXPECT_EQ(call("alpaca_cancel_order", R"({"id":"abc"})"), ok("null"));
}

TEST_F(AlpacaClient, WrongKeysReadAsAlpacasOwnRefusal) {
  // The paper fake accepts only the paper pair, so this stored pair is refused there. The client
  // passes the fake's refusal text through as Alpaca's own message, as in the 422 case above.
  put_store(test::store_text(R"({"key":"PKOTHER","secret":"nope"})", "null", true));
  paper.route("GET", "/v2/positions", fakes::Reply::json(200, "[]"));
  EXPECT_EQ(call("alpaca_positions"), error("request is not authorized."));
}

TEST_F(AlpacaClient, TransportFailuresAndTheTimeLimitAreTheClientsWords) {
  both_pairs(true);
  // Nothing answers at this port, so the request fails before any reply arrives; the client's
  // error text must name the host.
  options.paper_base = "https://127.0.0.1:" + std::to_string(test::closed_port());
  set_alpaca_options(ctx, options);
  const test::Answer refused = call("alpaca_account");
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.text.find("127.0.0.1"), std::string::npos) << refused.text;

  // The paper base is pointed back at the fake before the time-limit half, so only the hanging
  // reply can end that request.
  options.paper_base = paper.server.base_url();
  // The hanging reply never completes, so the request can only end through this 300 ms limit; the
  // short limit keeps the test quick.
  options.timeout = std::chrono::milliseconds(300);
  set_alpaca_options(ctx, options);
  fakes::Reply slow = fakes::Reply::json(200, "{}");
  slow.hang = true;
  paper.route("GET", "/v2/account", slow);
  const test::Answer late = call("alpaca_account");
  EXPECT_FALSE(late.ok);
  EXPECT_NE(late.text.find("timed out"), std::string::npos) << late.text;
}

TEST_F(AlpacaClient, ABodyThatDoesNotReadIsTheClientsDecodingError) {
  both_pairs(true);
  // The status is 200, so the failure cannot come from the refusal path; it must be the client's
  // own decoding error with its fixed prefix.
  paper.route("GET", "/v2/account", fakes::Reply::json(200, "<html>"));
  const test::Answer answer = call("alpaca_account");
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.text.starts_with("error decoding response body: ")) << answer.text;
}

// An empty text reads as 0 with no warning. Leading or trailing spaces, a thousands comma, hex, a
// lone "." or an incomplete exponent read as 0 and warn. "inf" and "-Infinity" are accepted, 1e400
// overflows to infinity, and 1e-400 underflows to 0, all with no warning.
TEST(AlpacaNumbers, ReadDecimalTextsAndWarnOnlyAboutNonEmptyOnesThatDoNotRead) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* text;
    double value;
    bool warns;
  } cases[] = {
      {"", 0, false},      {"abc", 0, true},       {"1e3", 1000, false},  {"-0.5", -0.5, false},
      {"12.", 12, false},  {".25", 0.25, false},   {"+7", 7, false},      {" 1", 0, true},
      {"1 ", 0, true},     {"1,000", 0, true},     {"0x10", 0, true},     {"inf", inf, false},
      {"-Infinity", -inf, false}, {"1e400", inf, false}, {"1e-400", 0, false}, {".", 0, true},
      {"1e", 0, true},     {"e5", 0, true},        {"187.25", 187.25, false}, {"--1", 0, true},
  };
  for (const auto& c : cases) {
    // A fresh capture for each case, so a warning from one text cannot count for the next.
    log::Capture capture;
    EXPECT_EQ(alpaca_parse_number(c.text), c.value) << c.text;
    // The warning must quote the text exactly and say that 0 is used; a substring match ignores
    // the log line's prefix.
    const bool warned = capture.text().find(std::string("unparseable number from Alpaca: ") + c.text + " — using 0") !=
                        std::string::npos;
    EXPECT_EQ(warned, c.warns) << c.text;
  }
  // NaN is checked on its own because NaN never compares equal, so it cannot sit in the EXPECT_EQ
  // table.
  EXPECT_TRUE(std::isnan(alpaca_parse_number("NaN")));
}

}  // namespace
}  // namespace dk
