/*
 * Fetches one-minute bars from the historical API, trying two end offsets before now and then the
 * dataset's available end. The offset that last succeeded is kept in an atomic Context slot and
 * goes first on the next call. Every success reports the entitlement restored, and a failure of
 * the last resort goes through databento_entitlement_lapsed. databento_get_range_bars collects the
 * decoded candles of one range request, and the probe runs fetch_ohlcv over five days of one fixed
 * symbol.
 */
#include "marketdata/ohlcv_fetch.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "marketdata/dbn_records.hpp"
#include "marketdata/entitlement.hpp"
#include "settings/config_state.hpp"

namespace dk {
namespace {

std::int64_t elapsed_ms(std::chrono::steady_clock::time_point since, std::chrono::steady_clock::time_point now) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
}

}  // namespace

std::uint64_t unix_nanos(WallTime t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  // Times before the epoch clamp to 0, since the query takes unsigned nanoseconds.
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

Task<Result<std::vector<Candle>>> databento_get_range_bars(const DatabentoClient& client, std::string symbol,
                                                           WallTime start, WallTime end, std::string schema) {
  std::vector<Candle> bars;
  RangeQuery query;
  query.schema = std::move(schema);
  query.symbol = std::move(symbol);
  query.start_ns = unix_nanos(start);
  query.end_ns = unix_nanos(end);
  auto done = co_await client.get_range(std::move(query), [&bars](std::string_view record) -> Result<void> {
    auto bar = dbn_read_ohlcv_candle(record);
    if (!bar) return fail(bar.error());
    // A record that decodes to nothing is skipped; a decode error fails the whole request.
    if (*bar) bars.push_back(**bar);
    return {};
  });
  if (!done) co_return fail(done.error());
  co_return bars;
}

Task<Result<std::vector<Candle>>> fetch_ohlcv(Context& ctx, std::string symbol, WallTime start, WallTime end) {
  const auto key = config_databento_key(ctx);
  if (!key) co_return fail("DATABENTO_API_KEY not set");
  if (!databento_symbol_ok(symbol)) co_return fail(databento_symbol_error(symbol));
  if (auto gate = databento_entitlement_gate(ctx); !gate) co_return fail(gate.error());
  const MarketDataOptions options = marketdata_options(ctx);
  auto client = DatabentoClient::build(options, *key);
  if (!client) co_return fail(client.error());

  auto& offset = ctx.slot<OhlcvEndOffset>().minutes;
  const WallTime now = options.wall_now();
  // A stored offset of 20 or more tries 20 first, else 15, so the order is {20, 15} or {15, 20}.
  const std::int64_t first = offset.load(std::memory_order_relaxed) >= 20 ? 20 : 15;
  const std::int64_t order[2] = {first, first == 20 ? 15 : 20};
  std::optional<std::string> last_error;
  for (const std::int64_t minutes : order) {
    // The end is the earlier of the caller's end and now minus the offset: end equal to now with
    // offset 15 gives now minus 15 minutes.
    const WallTime attempt_end = std::min(now - std::chrono::minutes(minutes), end);
    // A window the offset empties returns an empty list as success and skips the remaining
    // attempts.
    if (attempt_end <= start) co_return std::vector<Candle>{};
    const auto began = options.steady_now();
    auto bars = co_await databento_get_range_bars(*client, symbol, start, attempt_end, "ohlcv-1m");
    const std::int64_t ms = elapsed_ms(began, options.steady_now());
    if (bars) {
      // Relaxed stores: concurrent calls may each write 15 or 20, and either only sets the next
      // call's first try.
      offset.store(minutes, std::memory_order_relaxed);
      databento_entitlement_restored(ctx);
      log::info("databento", "fetch_ohlcv {}: {} bars in {}ms (end=now-{}m)", symbol, bars->size(), ms, minutes);
      co_return std::move(*bars);
    }
    // Entitlement errors log at debug, others at info; either way the last error is kept for the
    // final message.
    if (databento_is_entitlement_error(bars.error())) {
      log::debug("databento", "fetch_ohlcv {}: end=now-{}m failed in {}ms ({})", symbol, minutes, ms, bars.error());
    } else {
      log::info("databento", "fetch_ohlcv {}: end=now-{}m failed in {}ms ({})", symbol, minutes, ms, bars.error());
    }
    last_error = bars.error();
  }

  auto range = co_await client->dataset_range(std::string(kGlobexDataset));
  if (!range) {
    log::warn("databento", "fetch_ohlcv {}: get_dataset_range fallback failed ({})", symbol, range.error());
    co_return fail(databento_entitlement_lapsed(ctx, last_error.value_or("fetch_ohlcv: no range fetched")));
  }
  // end_ns is read as nanoseconds since the epoch.
  const WallTime available{std::chrono::duration_cast<WallTime::duration>(std::chrono::nanoseconds(range->end_ns))};
  const WallTime fallback_end = std::min(available, end);
  if (fallback_end <= start) co_return std::vector<Candle>{};
  const auto began = options.steady_now();
  auto bars = co_await databento_get_range_bars(*client, symbol, start, fallback_end, "ohlcv-1m");
  const std::int64_t ms = elapsed_ms(began, options.steady_now());
  // Only this last failure marks the entitlement lapsed, carrying this request's own error.
  if (!bars) co_return fail(databento_entitlement_lapsed(ctx, bars.error()));
  databento_entitlement_restored(ctx);
  log::info("databento", "fetch_ohlcv {}: {} bars in {}ms (end=available_edge {})", symbol, bars->size(), ms,
            range->end_text);
  co_return std::move(*bars);
}

Task<Result<std::string>> probe_databento(Context& ctx) {
  if (!config_databento_key(ctx)) {
    co_return fail(
        "No key set. Paste your Databento API key (it starts with \"db-\") into the field, then click outside it.");
  }
  const WallTime now = marketdata_options(ctx).wall_now();
  // 432000 s is five days back from now.
  auto bars = co_await fetch_ohlcv(ctx, "ES.c.0", now - std::chrono::seconds(432000), now);
  if (!bars) co_return fail(bars.error());
  if (bars->empty()) co_return fail("Key accepted, but no bars came back. Try again on a trading day.");
  co_return fmt::format("Connected. {} ES 1-min bars in the last 5 days.", bars->size());
}

}  // namespace dk
