/*
 * Finds the newest one-minute bar for a symbol by trying vendors in a fixed order chosen by the
 * symbol's prefix. Kraken symbols go to the chart feed. Other prefixed symbols try Alpaca for
 * stocks when connected, then Polygon with a 12-second per-ticker cache. Bare symbols try Rithmic
 * history with a 19-second cache, then Databento OHLCV with a 54-second cache. The caches live in
 * context slots shared by all calls, each behind its own mutex, and helper failures become empty
 * answers so the lookup falls through.
 */
#include "marketdata/latest_bar.hpp"

#include <fmt/format.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>

#include "core/text.hpp"
#include "core/time_text.hpp"
#include "marketdata/broker_links.hpp"
#include "runtime/blocking.hpp"
#include "marketdata/ohlcv_fetch.hpp"
#include "marketdata/options.hpp"
#include "marketdata/symbol_forms.hpp"
#include "net/http_client.hpp"
#include "records/market_replies.hpp"
#include "settings/config_state.hpp"

namespace dk {
namespace {

using Steady = std::chrono::steady_clock::time_point;

// A bounded insert that finds 101 or more entries clears the whole map before adding its own.
constexpr std::size_t kCacheBound = 101;
// Freshness limits are in whole seconds and compared with <= against a truncated age, so a 19.9 s
// old Rithmic entry still counts as fresh.
constexpr std::int64_t kRithmicFresh = 19;
constexpr std::int64_t kDatabentoFresh = 54;
constexpr std::int64_t kPolygonFresh = 12;

struct CacheEntry {
  Steady stored_at;
  std::optional<Candle> bar;
};

struct LatestBarCache {
  std::mutex lock;
  std::map<std::string, CacheEntry> entries;
};

struct PolygonBarCache {
  std::mutex lock;
  std::map<std::string, CacheEntry> entries;
};

std::int64_t age_seconds(Steady stored_at, Steady now) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - stored_at).count();
}

template <class Cache>
std::optional<CacheEntry> cache_read(Cache& cache, const std::string& key) {
  std::lock_guard guard(cache.lock);
  const auto it = cache.entries.find(key);
  if (it == cache.entries.end()) return std::nullopt;
  // Returns a copy, so the caller can use the entry after the lock is released.
  return it->second;
}

template <class Cache>
void cache_insert(Cache& cache, std::string key, CacheEntry entry, bool bounded) {
  std::lock_guard guard(cache.lock);
  if (bounded && cache.entries.size() >= kCacheBound) cache.entries.clear();
  cache.entries.insert_or_assign(std::move(key), entry);
}

std::string no_bar(std::string_view symbol) { return fmt::format("no latest bar for {}", symbol); }

std::string date_text(std::chrono::system_clock::time_point t) {
  const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(t)};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

Result<HttpClient> vendor_client(const MarketDataOptions& options) {
  HttpClientOptions http;
  http.extra_ca_file = options.extra_ca_file;
  http.timeout = options.vendor_timeout;
  return HttpClient::build(std::move(http));
}

Task<std::optional<Candle>> alpaca_step(const MarketDataOptions& options, const BrokerLinks& links,
                                        std::string_view rest) {
  // The credential stores may block at their first read: off the runtime's threads.
  const AlpacaStore creds = co_await run_blocking([&] { return links.alpaca_load_creds(); });
  // Paper mode picks the paper key pair, otherwise the live one. A missing pair ends the step with
  // no bar.
  const std::optional<AlpacaKeyPair>& pair = creds.paper_mode ? creds.paper : creds.live;
  if (!pair) co_return std::nullopt;
  auto segment = path_segment(rest);
  if (!segment) co_return std::nullopt;
  auto client = vendor_client(options);
  if (!client) co_return std::nullopt;
  HttpRequest request = HttpRequest::get(fmt::format("{}/v2/stocks/{}/bars?timeframe=1Min&limit=1&feed=iex&sort=desc",
                                                     options.alpaca_data_base, *segment));
  request.headers.set("APCA-API-KEY-ID", pair->key);
  request.headers.set("APCA-API-SECRET-KEY", pair->secret);
  auto reply = co_await client->send(std::move(request));
  if (!reply || !reply->is_success()) co_return std::nullopt;
  auto bars = json_read_hist_bars(reply->body);
  if (!bars || bars->bars.empty()) co_return std::nullopt;
  const HistBar& first = bars->bars.front();
  const auto time = rfc3339_unix_seconds(first.t);
  if (!time) co_return std::nullopt;
  co_return Candle{*time, first.o, first.h, first.l, first.c, first.v};
}

Task<std::optional<Candle>> polygon_request(const MarketDataOptions& options, Context& ctx,
                                            const std::string& ticker) {
  const auto key = config_polygon_key(ctx);
  if (!key) co_return std::nullopt;
  auto segment = path_segment(ticker);
  if (!segment) co_return std::nullopt;
  const auto now = options.wall_now();
  auto client = vendor_client(options);
  if (!client) co_return std::nullopt;
  HttpRequest request = HttpRequest::get(
      fmt::format("{}/v2/aggs/ticker/{}/range/1/minute/{}/{}?adjusted=true&sort=desc&limit=1", options.polygon_base,
                  *segment, date_text(now - std::chrono::seconds(345'600)), date_text(now)));
  request.headers.set("Authorization", "Bearer " + *key);
  auto reply = co_await client->send(std::move(request));
  if (!reply || !reply->is_success()) co_return std::nullopt;
  auto agg = json_read_agg_resp(reply->body);
  if (!agg || !agg->results || agg->results->empty()) co_return std::nullopt;
  const PolygonBar& b = agg->results->front();
  // The bar time is divided by 1000 to give Unix seconds.
  co_return Candle{b.t / 1000, b.o, b.h, b.l, b.c, b.v};
}

}  // namespace

Result<std::string> path_segment(std::string_view text) {
  // "." and ".." would change the URL path when resolved, so they are refused rather than encoded.
  if (text.empty() || text == "." || text == "..") return fail("not a path segment");
  return percent_encode(text, ":");
}

Task<Result<Candle>> latest_bar_lookup(Context& ctx, std::string symbol) {
  const MarketDataOptions options = marketdata_options(ctx);
  const BrokerLinks links = broker_links(ctx);
  const SymbolParts parts = split_symbol(symbol);

  if (parts.prefix) {
    if (*parts.prefix == "kraken") {
      auto candles = co_await links.kraken_chart_candles(std::string(parts.rest), 1);
      if (!candles) co_return fail(candles.error());
      if (candles->empty()) co_return fail("no candles");
      co_return candles->back();
    }
    auto ticker = symbol_venue_ticker(*parts.prefix, parts.rest);
    if (!ticker) co_return fail(ticker.error());
    // A credential-store read, possibly over D-Bus and at every poll while it fails: off the runtime's threads.
    if (*parts.prefix == "stock" && co_await run_blocking([&] { return links.alpaca_is_connected(); })) {
      if (auto bar = co_await alpaca_step(options, links, parts.rest)) co_return *bar;
    }
    if (!config_polygon_key(ctx)) co_return fail(no_bar(symbol));
    auto& cache = ctx.slot<PolygonBarCache>();
    if (auto entry = cache_read(cache, *ticker);
        entry && entry->bar && age_seconds(entry->stored_at, options.steady_now()) <= kPolygonFresh) {
      co_return *entry->bar;
    }
    auto bar = co_await polygon_request(options, ctx, *ticker);
    if (!bar) co_return fail(no_bar(symbol));
    cache_insert(cache, *ticker, CacheEntry{options.steady_now(), bar}, true);
    co_return *bar;
  }

  auto& cache = ctx.slot<LatestBarCache>();
  const auto user = co_await run_blocking([&] { return links.rithmic_user(); });
  if (user && !user->empty()) {
    const std::string key = "rithmic:" + symbol;
    const auto entry = cache_read(cache, key);
    // Rithmic entries share the map with Databento entries; the "rithmic:" prefix keeps the two
    // keys for one symbol apart.
    const bool fresh = entry && age_seconds(entry->stored_at, options.steady_now()) <= kRithmicFresh;
    bool ask = true;
    // A fresh bar with a positive close is served. A fresh empty result suppresses the request
    // until it ages out. A fresh bar with a close of zero or less is asked for again.
    if (fresh && entry->bar && entry->bar->close > 0) co_return *entry->bar;
    if (fresh && !entry->bar) ask = false;
    if (ask) {
      auto bars = co_await links.rithmic_history(symbol, 30);
      // A failed request caches nothing and falls through to Databento. An empty reply caches an
      // empty entry, and the lookup also falls through.
      if (bars) {
        std::optional<Candle> last;
        if (!bars->empty()) last = bars->back();
        // Rithmic inserts never trigger the clear, but a later bounded Databento insert clears
        // both kinds of entry.
        cache_insert(cache, key, CacheEntry{options.steady_now(), last}, false);
        if (last) co_return *last;
      }
    }
  }

  if (!config_databento_key(ctx)) co_return fail(no_bar(symbol));
  if (const auto entry = cache_read(cache, symbol);
      entry && age_seconds(entry->stored_at, options.steady_now()) <= kDatabentoFresh) {
    // Empty results are cached too, so a symbol with no bars is refused without a request for up
    // to 54 s.
    if (entry->bar) co_return *entry->bar;
    co_return fail(no_bar(symbol));
  }
  const auto now = options.wall_now();
  // Asks for the last 30 minutes (1,800 s) of bars and takes the last element as the newest.
  auto bars = co_await fetch_ohlcv(ctx, symbol, now - std::chrono::seconds(1'800), now);
  std::optional<Candle> last;
  if (bars && !bars->empty()) last = bars->back();
  cache_insert(cache, symbol, CacheEntry{options.steady_now(), last}, true);
  if (last) co_return *last;
  co_return fail(no_bar(symbol));
}

}  // namespace dk
