/*
 * Builds per-minute signed trade volume for a symbol over the last 48 hours. It streams Databento
 * trade records and adds each into a map keyed by the minute start. Before any request it checks
 * the key, the symbol rule and the entitlement gate. A request failure that is not a record
 * failure goes through the entitlement lapse marker, so a refused subscription pauses later
 * requests.
 */
#include "marketdata/delta.hpp"

#include <map>

#include "core/log.hpp"
#include "marketdata/databento_client.hpp"
#include "marketdata/dbn_records.hpp"
#include "marketdata/entitlement.hpp"
#include "marketdata/ohlcv_fetch.hpp"
#include "settings/config_state.hpp"

namespace dk {
namespace {

// The window reaches 48 hours back from now, and kEndLag keeps the range end 20 minutes behind the
// wall clock.
constexpr std::chrono::seconds kWindow{172'800};
constexpr std::chrono::seconds kEndLag{1'200};

// Tells record errors (not lapse material) from request errors.
struct RecordFailure {
  bool happened = false;
  std::string text;
};

}  // namespace

Task<Result<std::vector<DeltaPoint>>> load_delta(Context& ctx, std::string symbol) {
  // Prefixed forms containing ':' are not Databento symbols, so they get an empty series rather
  // than an error.
  if (symbol.find(':') != std::string::npos) co_return std::vector<DeltaPoint>{};
  const MarketDataOptions options = marketdata_options(ctx);
  const WallTime now = options.wall_now();
  const WallTime start = now - kWindow;
  const auto began = options.steady_now();
  const auto key = config_databento_key(ctx);
  if (!key) co_return fail("DATABENTO_API_KEY not set");
  if (!databento_symbol_ok(symbol)) co_return fail(databento_symbol_error(symbol));
  if (auto gate = databento_entitlement_gate(ctx); !gate) co_return fail(gate.error());
  auto client = DatabentoClient::build(options, *key);
  if (!client) co_return fail(client.error());

  const WallTime end = std::min(options.wall_now() - kEndLag, now);
  std::map<std::int64_t, double> minutes;
  if (end > start) {
    RangeQuery query;
    query.schema = "trades";
    query.symbol = symbol;
    query.start_ns = unix_nanos(start);
    query.end_ns = unix_nanos(end);
    RecordFailure record_failure;
    auto done = co_await client->get_range(std::move(query), [&](std::string_view record) -> Result<void> {
      auto trade = dbn_read_trade(record);
      if (!trade) {
        record_failure = {true, trade.error()};
        return fail(trade.error());
      }
      if (!*trade) return {};
      // Truncates event nanoseconds to the minute start in Unix seconds. For example,
      // 1,700,000,059,999,999,999 ns gives 28,333,334 minutes, which becomes 1,700,000,040.
      const auto minute = static_cast<std::int64_t>((*trade)->ts_event / 60'000'000'000u * 60u);
      const double size = static_cast<double>((*trade)->size);
      // A buyer aggressor adds and a seller aggressor subtracts. Any other side counts as zero but
      // still creates the minute's entry.
      const double signed_size = (*trade)->side == 'B' ? size : (*trade)->side == 'A' ? -size : 0.0;
      minutes[minute] += signed_size;
      return {};
    });
    if (!done) {
      // A decode failure also aborts the stream. Reporting it directly keeps a malformed record
      // from being taken as a lapsed subscription.
      if (record_failure.happened) co_return fail(record_failure.text);
      co_return fail(databento_entitlement_lapsed(ctx, done.error()));
    }
  }
  std::vector<DeltaPoint> points;
  points.reserve(minutes.size());
  // The map is ordered, so the points come out in ascending minute order.
  for (const auto& [time, delta] : minutes) points.push_back({time, delta});
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(options.steady_now() - began).count();
  log::info("app_lib", "load_delta {}: {} delta bars from databento in {}ms", symbol, points.size(), ms);
  co_return points;
}

}  // namespace dk
