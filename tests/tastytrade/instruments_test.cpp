// Instrument resolution, the front-month and crypto caches (hits, absences, lifetimes, environment and sign-in),
// and the crypto instruments command.
#include <gtest/gtest.h>

#include <algorithm>

#include "runtime/runtime.hpp"
#include "signin/oauth_token_store.hpp"
#include "support.hpp"
#include "tastytrade/instruments.hpp"

namespace dk {
namespace {

using namespace std::chrono_literals;
using fakes::Reply;
using TastyInstruments = test::TastyFixture;

constexpr const char* kEsItems =
    R"([{"symbol":"/ESH7","streamer-symbol":"/ESH27:XCME","active-month":false},)"
    R"({"symbol":"/ESZ6","streamer-symbol":"/ESZ26:XCME","active-month":true}])";

std::string resolved(Context& ctx, const std::string& symbol) {
  auto r = block_on(tasty_resolve_instrument(ctx, symbol));
  return r ? r->type + " " + r->symbol : "error " + std::string(r.error());
}

std::string front(Context& ctx, const std::string& code) {
  auto r = block_on(tasty_front_month(ctx, code));
  if (!r) return "error " + std::string(r.error());
  return *r ? (*r)->symbol + " " + (*r)->streamer_symbol : "none";
}

// Each case names the input, the expected "type symbol" and the requests it may add. Only the
// first bare "ES" and the first "AAPL" reach the broker. The repeats, the slash pair, the
// leading-slash future, lowercase "es", "BRK1", "GOOGL" and the "stock:" prefix all resolve with
// no request.
TEST_F(TastyInstruments, Resolution) {
  live.futures("ES", kEsItems);
  struct Case {
    std::string symbol;
    std::string expected;
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      {"BTC/USD", "Cryptocurrency BTC/USD", 0},
      {"/ESZ6", "Future /ESZ6", 0},
      {"ES", "Future /ESZ6", 1},
      {"ES", "Future /ESZ6", 0},
      {"AAPL", "Equity AAPL", 1},
      {"AAPL", "Equity AAPL", 0},
      {"GOOGL", "Equity GOOGL", 0},
      {"es", "Equity es", 0},
      {"BRK1", "Equity BRK1", 0},
      {"stock:ES", "Equity ES", 0},
      {"stock:BRK/B", "Equity BRK/B", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.symbol);
    // The count is taken per case, so each row's request figure is checked on its own and not as a
    // running total.
    const std::size_t before = sent();
    EXPECT_EQ(resolved(ctx, c.symbol), c.expected);
    EXPECT_EQ(sent(), before + c.requests);
  }
  // The first recorded request is ES's futures query, with the product-code[] brackets
  // percent-encoded as %5B%5D.
  EXPECT_EQ(live.server.requests().front().target, "/instruments/futures?product-code%5B%5D=ES");
}

// Only the JSON boolean true marks the active month. /NQM7's "true" is a string, so the first item
// /NQH7 is chosen instead. A missing streamer-symbol falls back to the symbol. An item without a
// symbol yields nothing, and so does an empty array or an object.
TEST_F(TastyInstruments, FrontMonthItems) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {kEsItems, "/ESZ6 /ESZ26:XCME"},
      {R"([{"symbol":"/NQH7","streamer-symbol":"/NQH27"},{"symbol":"/NQM7","active-month":"true"}])", "/NQH7 /NQH27"},
      {R"([{"symbol":"/CLF7","active-month":true}])", "/CLF7 /CLF7"},
      {R"([{"streamer-symbol":"/X","active-month":true}])", "none"},
      {"[]", "none"},
      {"{}", "none"},
  };
  int n = 0;
  for (const auto& [items, expected] : cases) {
    SCOPED_TRACE(items);
    // Each case uses its own code (QA, QB, …), so no answer can come from the cache of an earlier
    // case.
    const std::string code = std::string("Q") + static_cast<char>('A' + n++);
    live.futures(code, items);
    EXPECT_EQ(front(ctx, code), expected);
  }
}

TEST_F(TastyInstruments, FrontMonthCache) {
  live.futures("ES", kEsItems);
  auto requests_for = [&](const std::string& code) {
    const auto requests = live.server.requests();
    return std::count_if(requests.begin(), requests.end(), [&](const auto& r) {
      return r.target == "/instruments/futures?product-code%5B%5D=" + code;
    });
  };
  // A contract is believed for 12 hours.
  EXPECT_EQ(front(ctx, "ES"), "/ESZ6 /ESZ26:XCME");
  // At 1 ms short of 12 hours the cached contract still answers, so ES has been requested only
  // once.
  clock.advance(12h - 1ms);
  EXPECT_EQ(front(ctx, "ES"), "/ESZ6 /ESZ26:XCME");
  EXPECT_EQ(requests_for("ES"), 1);
  live.futures("ES", R"([{"symbol":"/ESH7","active-month":true}])");
  // This last millisecond brings the age to exactly 12 hours, and the entry counts as expired: the
  // changed listing is fetched.
  clock.advance(1ms);
  EXPECT_EQ(front(ctx, "ES"), "/ESH7 /ESH7");
  EXPECT_EQ(requests_for("ES"), 2);

  // An absence for 5 minutes.
  EXPECT_EQ(front(ctx, "ZZ"), "none");
  // The empty answer for ZZ is cached as well, for 5 minutes, with the same boundary: 5 min − 1 ms
  // still hits the cache.
  clock.advance(5min - 1ms);
  EXPECT_EQ(front(ctx, "ZZ"), "none");
  EXPECT_EQ(requests_for("ZZ"), 1);
  clock.advance(1ms);
  live.futures("ZZ", R"([{"symbol":"/ZZZ6"}])");
  EXPECT_EQ(front(ctx, "ZZ"), "/ZZZ6 /ZZZ6");
  EXPECT_EQ(requests_for("ZZ"), 2);

  // A failure is not kept.
  live.route("GET", "/instruments/futures", Reply::json(503, R"({"error":{"message":"down"}})"));
  // The 503 body's message becomes the error text. Two calls make two requests, so failures are
  // never cached.
  EXPECT_EQ(front(ctx, "NQ"), "error down");
  EXPECT_EQ(front(ctx, "NQ"), "error down");
  EXPECT_EQ(requests_for("NQ"), 2);

  // Another environment or sign-in asks again; the code goes into the query as one encoded value.
  env.set("DRAVENKOL_TT_SANDBOX", "1");
  // With the sandbox variable set, requests go to the cert fake. The live ES entry is not reused,
  // because the cache is keyed by environment.
  cert.futures("ES", R"([{"symbol":"/ESZ6-cert"}])");
  EXPECT_EQ(front(ctx, "ES"), "/ESZ6-cert /ESZ6-cert");
  EXPECT_EQ(front(ctx, "ES"), "/ESZ6-cert /ESZ6-cert");
  // Noting a new sign-in drops the cached entry, so the next call asks again. That makes 2 cert
  // requests in all.
  oauth_note_new_sign_in(ctx, "tastytrade");
  EXPECT_EQ(front(ctx, "ES"), "/ESZ6-cert /ESZ6-cert");
  EXPECT_EQ(cert.server.request_count(), 2u);
  // '&', '=' and '#' are percent-encoded, so the code stays one query value. The fake has no
  // listing under that encoded key, so the answer is "none".
  EXPECT_EQ(front(ctx, "E&S=1#"), "none");
  EXPECT_EQ(cert.server.requests().back().target, "/instruments/futures?product-code%5B%5D=E%26S%3D1%23");
}

// Both caches belong to the sign-in as the store holds it now: one removed outside this process leaves them unused
// (the call answers as signed out), and another login signed in elsewhere fills them afresh.
TEST_F(TastyInstruments, CachesFollowASignInChangedOutside) {
  live.futures("ES", kEsItems);
  live.crypto(R"([{"symbol":"BTC/USD","streamer-symbol":"BTC/USD:CXTALP","tick-size":"0.01"}])");
  const test::Answer crypto = test::ok(R"([{"symbol":"BTC/USD","tick":0.01}])");
  EXPECT_EQ(front(ctx, "ES"), "/ESZ6 /ESZ26:XCME");
  EXPECT_EQ(call("tasty_crypto_instruments"), crypto);
  EXPECT_EQ(sent(), 2u);

  // Deleting the stored sign-in through the store, without oauth_note_new_sign_in, still stops the
  // cached entries from being used. Both calls fail as not connected and send nothing.
  EXPECT_TRUE(store->remove(kOAuthService, "tastytrade").value());
  EXPECT_EQ(front(ctx, "ES"), "error tastytrade is not connected");
  EXPECT_EQ(call("tasty_crypto_instruments"), test::error("tastytrade is not connected"));
  EXPECT_EQ(sent(), 2u);

  // The fake now expects the new token. The first loop pass fetches both listings again, the
  // second is served from cache, and the total rises by exactly 2.
  live.set_token("other-token");
  sign_in("tastytrade", "other-token");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(front(ctx, "ES"), "/ESZ6 /ESZ26:XCME");
    EXPECT_EQ(call("tasty_crypto_instruments"), crypto);
  }
  EXPECT_EQ(sent(), 4u);
}

TEST_F(TastyInstruments, CryptoTable) {
  live.crypto(R"([
      {"symbol":"BTC/USD","streamer-symbol":"BTC/USD:CXTALP","tick-size":"0.01"},
      {"symbol":"ETH/USD","streamer-symbol":"ETH/USD:CXTALP","tick-size":0.25},
      {"symbol":"SOL/USD","streamer-symbol":"SOL/USD:CXTALP","tick-size":"0.0001"},
      {"symbol":"A/USD","streamer-symbol":"A","tick-size":0},
      {"symbol":"B/USD","streamer-symbol":"B","tick-size":-1},
      {"symbol":"C/USD","streamer-symbol":"C","tick-size":"abc"},
      {"symbol":"D/USD","streamer-symbol":"D","tick-size":null},
      {"symbol":"E/USD","streamer-symbol":"E"},
      {"symbol":"F/USD","streamer-symbol":"F","tick-size":"inf"},
      {"symbol":"G/USD","tick-size":1},
      {"symbol":"ETH/USD","streamer-symbol":"ETH/USD:later","tick-size":"0.5"}])");
  // Tick sizes that are zero, negative, non-numeric text, null, missing or "inf" fall back to
  // 0.01. Numbers are accepted as text or as JSON numbers. G/USD has no streamer-symbol and is
  // left out. The repeated ETH/USD takes the later item's values.
  auto table = block_on(tasty_crypto_table(ctx));
  ASSERT_TRUE(table);
  const std::map<std::string, std::pair<std::string, double>> expected = {
      {"BTC/USD", {"BTC/USD:CXTALP", 0.01}}, {"ETH/USD", {"ETH/USD:later", 0.5}}, {"SOL/USD", {"SOL/USD:CXTALP", 0.0001}},
      {"A/USD", {"A", 0.01}},  {"B/USD", {"B", 0.01}}, {"C/USD", {"C", 0.01}}, {"D/USD", {"D", 0.01}},
      {"E/USD", {"E", 0.01}},  {"F/USD", {"F", 0.01}}};
  std::map<std::string, std::pair<std::string, double>> got;
  // Copying into a std::map makes the comparison independent of the order the table yields.
  for (const auto& [symbol, info] : *table) got[symbol] = {info.streamer_symbol, info.tick_size};
  EXPECT_EQ(got, expected);

  const test::Answer rows = call("tasty_crypto_instruments");
  ASSERT_TRUE(rows.ok) << rows.text;
  std::vector<std::string> listed;
  const json::Value parsed = json::Value::parse(rows.text).value();
  for (const auto& row : parsed.as_array()) listed.push_back(row.dump());
  // Sorting the dumped rows makes the check independent of row order. Nine rows remain: eleven
  // items, less G/USD and the merged ETH/USD duplicate.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed.size(), 9u);
  EXPECT_EQ(listed.front(), R"({"symbol":"A/USD","tick":0.01})");
  EXPECT_EQ(live.server.request_count(), 1u);  // the command used the cached table
}

// A "data" object without "items" counts as an empty listing. Like an absent front month, it is
// cached for 5 minutes, expiring exactly at the 5-minute mark.
TEST_F(TastyInstruments, AnEmptyCryptoListingIsAskedAgainAfterFiveMinutes) {
  live.route("GET", "/instruments/cryptocurrencies", Reply::json(200, R"({"data":{}})"));
  EXPECT_EQ(call("tasty_crypto_instruments"), test::ok("[]"));
  clock.advance(5min - 1ms);
  EXPECT_EQ(call("tasty_crypto_instruments"), test::ok("[]"));
  EXPECT_EQ(live.server.request_count(), 1u);
  clock.advance(1ms);
  live.crypto(R"([{"symbol":"BTC/USD","streamer-symbol":"BTC/USD:CXTALP","tick-size":"0.01"}])");
  EXPECT_EQ(call("tasty_crypto_instruments"), test::ok(R"([{"symbol":"BTC/USD","tick":0.01}])"));
  // A listing with entries stays for the sign-in.
  clock.advance(24h);
  EXPECT_EQ(call("tasty_crypto_instruments"), test::ok(R"([{"symbol":"BTC/USD","tick":0.01}])"));
  EXPECT_EQ(live.server.request_count(), 2u);
  oauth_note_new_sign_in(ctx, "tastytrade");
  EXPECT_EQ(call("tasty_crypto_instruments"), test::ok(R"([{"symbol":"BTC/USD","tick":0.01}])"));
  EXPECT_EQ(live.server.request_count(), 3u);
  // A failure is passed on and not kept.
  oauth_note_new_sign_in(ctx, "tastytrade");
  live.route("GET", "/instruments/cryptocurrencies", Reply::json(500, "{}"));
  // The body carries no message, so the error text is built from the status. Both calls reach the
  // server, bringing the count to 5.
  EXPECT_EQ(call("tasty_crypto_instruments"), test::error("tastytrade returned 500 Internal Server Error"));
  EXPECT_EQ(call("tasty_crypto_instruments"), test::error("tastytrade returned 500 Internal Server Error"));
  EXPECT_EQ(live.server.request_count(), 5u);
}

}  // namespace
}  // namespace dk
