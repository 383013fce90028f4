/*
 * Fetches daily bars for a symbol from Databento by cutting the requested range into fixed-length
 * windows and running one fetch per window as a spawned task. databento_daily_bars keeps at most a
 * configured number of windows in flight. Each finished task reports its index on a channel, and
 * each report starts the next window. Once every window has reported, the parts are joined. Only
 * the newest window's fetch retries, with earlier ends.
 */
#include "marketdata/daily_bars.hpp"

#include <algorithm>
#include <memory>

#include "records/orderings.hpp"
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "settings/config_state.hpp"

namespace dk {
namespace {

constexpr std::chrono::seconds kDay{86'400};
constexpr std::chrono::seconds kWindowLength{732 * 86'400};
constexpr std::chrono::seconds kFloor{1'275'782'400};  // 2010-06-06T00:00:00Z
// The newest window may end where the vendor has no data yet, so its fetch tries ends one day
// apart. For a three-day window it tries end, end-1d and end-2d; end-3d equals start, which stops
// the loop.
constexpr int kNewestAttempts = 6;

Task<Result<std::vector<Candle>>> fetch_daily(MarketDataOptions options, std::string key, std::string symbol,
                                              DailyWindow window, bool newest) {
  auto client = DatabentoClient::build(options, key);
  if (!client) co_return fail(client.error());
  if (!newest) co_return co_await databento_get_range_bars(*client, symbol, window.start, window.end, "ohlcv-1d");
  std::optional<std::string> last_error;
  for (int k = 0; k < kNewestAttempts; ++k) {
    const WallTime end_k = window.end - k * kDay;
    if (!(window.start < end_k)) break;
    auto bars = co_await databento_get_range_bars(*client, symbol, window.start, end_k, "ohlcv-1d");
    if (bars) co_return bars;
    last_error = bars.error();
  }
  // The last attempt's error is kept; the fixed text appears only when no attempt ran.
  co_return fail(last_error.value_or("fetch_daily: newest window failed"));
}

// Spawned windows end with the call: aborting the call aborts them.
struct WindowTasks {
  std::vector<TaskHandle> handles;
  ~WindowTasks() {
    for (const TaskHandle& h : handles) h.abort();
  }
};

struct Finished {
  std::vector<Result<std::vector<Candle>>> results;
  Channel<std::size_t> done;
  // Each slot starts as an empty success and is overwritten by its window's task before that task
  // sends the index.
  explicit Finished(std::size_t n) : done(n) { results.resize(n, Result<std::vector<Candle>>(std::vector<Candle>{})); }
};

}  // namespace

std::vector<DailyWindow> daily_windows(WallTime start, WallTime end, WallTime now) {
  const WallTime floor{kFloor};
  start = std::max(start, floor);
  const auto today = std::chrono::floor<std::chrono::days>(now);
  // The end is clamped to midnight UTC of now's day, so a day still in progress is not asked for.
  // Example: a range from the floor to 1000 days later gives the windows floor..floor+732d and
  // floor+732d..floor+1000d.
  end = std::min(end, WallTime(std::chrono::duration_cast<WallTime::duration>(today.time_since_epoch())));
  std::vector<DailyWindow> windows;
  for (WallTime cursor = start; cursor < end;) {
    const WallTime window_end = std::min(cursor + kWindowLength, end);
    windows.push_back({cursor, window_end});
    cursor = window_end;
  }
  return windows;
}

Task<Result<std::vector<Candle>>> databento_daily_bars(Context& ctx, std::string symbol, WallTime start,
                                                       WallTime end) {
  const auto key = config_databento_key(ctx);
  if (!key) co_return fail("DATABENTO_API_KEY not set");
  const MarketDataOptions options = marketdata_options(ctx);
  const std::vector<DailyWindow> windows = daily_windows(start, end, options.wall_now());
  if (windows.empty()) co_return std::vector<Candle>{};
  if (!databento_symbol_ok(symbol)) co_return fail(databento_symbol_error(symbol));

  auto finished = std::make_shared<Finished>(windows.size());
  WindowTasks tasks;
  const auto launch = [&](std::size_t i) {
    const bool newest = i + 1 == windows.size();
    tasks.handles.push_back(spawn([](std::shared_ptr<Finished> f, std::size_t at, Task<Result<std::vector<Candle>>> t)
                                      -> Task<void> {
      f->results[at] = co_await std::move(t);
      f->done.try_send(std::size_t{at});
    }(finished, i, fetch_daily(options, *key, symbol, windows[i], newest))));
  };
  // A setting of zero or less still runs one window at a time.
  const std::size_t limit = static_cast<std::size_t>(std::max(1, options.daily_windows_in_flight));
  std::size_t next = 0;
  while (next < windows.size() && next < limit) launch(next++);
  std::vector<std::size_t> order;
  order.reserve(windows.size());
  while (order.size() < windows.size()) {
    const std::optional<std::size_t> at = co_await finished->done.recv();
    if (!at) co_return fail("daily bars: a window ended without a result");
    order.push_back(*at);
    if (next < windows.size()) launch(next++);
  }

  std::optional<std::string> error;
  // Every window is checked, so any failure fails the whole call; with several failures, the one
  // reported last is returned.
  for (const std::size_t at : order) {
    if (!finished->results[at]) error = finished->results[at].error();
  }
  if (error) co_return fail(*error);
  std::vector<Candle> bars;
  for (const std::size_t at : order) {
    auto& part = *finished->results[at];
    bars.insert(bars.end(), part.begin(), part.end());
  }
  // Completion order is not time order, so the parts are sorted, and bars sharing a time are
  // reduced to one.
  sort_bars_by_time(bars);
  bars.erase(std::unique(bars.begin(), bars.end(), [](const Candle& a, const Candle& b) { return a.time == b.time; }),
             bars.end());
  co_return bars;
}

}  // namespace dk
