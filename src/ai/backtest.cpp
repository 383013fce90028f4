/*
 * Builds and sends a backtest request. run_backtest works out a time window from the clock and the
 * year counts, then fetches the symbol's bars over it. Unless the parameters turn momentum off, it
 * also fetches the dollar series over the same window. It resamples both series to the requested
 * bar length and posts them with the parameters as one JSON body, returning the reply's JSON. A
 * failure of the main fetch, the send, the status or the reply's JSON ends the task with that
 * error; a failed dollar fetch only leaves the dollar series empty.
 */
#include "ai/backtest.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "ai/ai_http.hpp"
#include "ai/ai_options.hpp"
#include "records/analysis.hpp"
#include "settings/config_state.hpp"

namespace dk {
namespace {

// The time rounded down to a multiple of the bucket; times whose bucket would lie before the earliest
// representable second share the earliest bucket.
std::int64_t bucket_start(std::int64_t time, std::int64_t bucket) {
  std::int64_t rest = time % bucket;
  // % truncates toward zero, so a negative time gives a negative remainder; adding the bucket
  // turns it into the distance above the floor. For example, time -90 with bucket 60 gives rest
  // -30, then 30, and start -120.
  if (rest < 0) rest += bucket;
  if (time < std::numeric_limits<std::int64_t>::min() + rest) return std::numeric_limits<std::int64_t>::min();
  return time - rest;
}

std::vector<Candle> resample_sorted(const std::vector<Candle>& bars, std::int64_t bucket, std::size_t expected) {
  std::vector<Candle> out;
  out.reserve(expected);
  // current matters only once out holds a bar; the empty check below keeps this initial 0 from
  // merging a first bar whose bucket starts at time 0.
  std::int64_t current = 0;
  for (const Candle& bar : bars) {
    const std::int64_t start = bucket_start(bar.time, bucket);
    // The input must be in time order, because a bar joins only the last output bar. With buckets
    // of 300 s, times 600, 660 and 900 give two bars: 600 (from the first two) and 900.
    if (!out.empty() && start == current) {
      Candle& last = out.back();
      last.high = std::max(last.high, bar.high);
      last.low = std::min(last.low, bar.low);
      // The latest bar's close wins because bars arrive in time order; open stays from the
      // bucket's first bar.
      last.close = bar.close;
      last.volume += bar.volume;
    } else {
      current = start;
      out.push_back({start, bar.open, bar.high, bar.low, bar.close, bar.volume});
    }
  }
  return out;
}

// The written size of the bars, judged from the first few with a margin.
std::size_t estimated_json_size(const std::vector<Candle>& bars) {
  constexpr std::size_t kSample = 256;
  const std::size_t sample = std::min(bars.size(), kSample);
  // An empty list is given a fixed size of 2.
  if (sample == 0) return 2;
  std::string text;
  for (std::size_t i = 0; i < sample; ++i) json::write_json(text, bars[i]);
  // One extra byte per bar leaves room for a separator between items: 256 bars written as 20,480
  // bytes give (20,480 + 256) / 256 = 81 bytes per bar.
  const double per_bar = static_cast<double>(text.size() + sample) / static_cast<double>(sample);
  // Then a 5% margin plus 64 bytes: 1,000,000 bars at 81 bytes reserve 85,050,064.
  return static_cast<std::size_t>(per_bar * 1.05 * static_cast<double>(bars.size())) + 64;
}

Task<Result<std::vector<Candle>>> fetch(Context& ctx, const AiOptions& options, BacktestWindow window,
                                        std::string symbol) {
  // Both series are fetched over the same window bounds, so their times cover the same span.
  co_return co_await options.fetch_ohlcv(ctx, window.start, window.end, std::move(symbol));
}

}  // namespace

BacktestWindow backtest_window(std::int64_t now, std::uint32_t years, std::uint32_t back) {
  // For example, now = 1,700,000,000, years 2 and back 1 give end = 1,668,464,000 and start =
  // 1,605,392,000.
  const std::int64_t span = years == 0 ? 1 : std::min<std::int64_t>(years, 50);
  const std::int64_t end = now - std::min<std::int64_t>(back, 50) * kBacktestYearSeconds;
  return {end - span * kBacktestYearSeconds, end};
}

bool backtest_wants_dollar(const json::Value& params) {
  const json::Value* use_mom = params.find("use_mom");
  return !(use_mom != nullptr && use_mom->kind() == json::Kind::Bool && !use_mom->as_bool());
}

std::vector<Candle> backtest_resample_bars(const std::vector<Candle>& bars, std::uint32_t minutes) {
  if (minutes <= 1) return bars;
  if (bars.empty()) return {};
  // The minutes are widened to 64 bits before multiplying, so even the largest uint32 count cannot
  // overflow.
  const std::int64_t bucket = static_cast<std::int64_t>(minutes) * 60;
  // One bar per bucket when the bars are one minute apart without gaps: a close guess that saves the regrowth.
  const std::size_t expected = bars.size() / minutes + 2;
  // A single pass checks the order, so the common sorted case avoids copying the input.
  const bool sorted = std::adjacent_find(bars.begin(), bars.end(), [](const Candle& a, const Candle& b) {
                        return b.time < a.time;
                      }) == bars.end();
  if (sorted) return resample_sorted(bars, bucket, expected);
  // The bar ordering (stable, by time): times are integers, so std::stable_sort gives the very same order, and
  // faster than the ordering's NaN-proof merge sort.
  std::vector<Candle> ordered = bars;
  std::stable_sort(ordered.begin(), ordered.end(), [](const Candle& a, const Candle& b) { return a.time < b.time; });
  return resample_sorted(ordered, bucket, expected);
}

std::string backtest_request_json(const BacktestRequest& body) {
  std::string text;
  text.reserve(estimated_json_size(body.candles) + estimated_json_size(body.dollar) + 64);
  json::write_json(text, body);
  return text;
}

Task<Result<json::Value>> run_backtest(Context& ctx, std::string symbol, std::uint32_t years, std::uint32_t back,
                                       std::uint32_t tf_min, json::Value params) {
  const AiOptions options = ai_options(ctx);
  const BacktestWindow window = backtest_window(options.unix_now(), years, back);
  BacktestRequest body;
  {
    auto bars = co_await fetch(ctx, options, window, std::move(symbol));
    if (!bars) co_return fail(std::move(bars.error()));
    // With tf_min at most 1, the fetched vector is moved in rather than copied by
    // backtest_resample_bars.
    body.candles = tf_min <= 1 ? std::move(*bars) : backtest_resample_bars(*bars, tf_min);
  }
  if (backtest_wants_dollar(params)) {
    auto dollar = co_await fetch(ctx, options, window, std::string(kDollarSymbol));
    // A failed dollar fetch is dropped without an error, and the request still goes out with an
    // empty dollar series.
    if (dollar) body.dollar = tf_min <= 1 ? std::move(*dollar) : backtest_resample_bars(*dollar, tf_min);
  }
  body.params = std::move(params);
  // Stripping trailing slashes keeps the joined path from doubling the slash when the configured
  // address ends in one.
  HttpRequest request = HttpRequest::post(strip_trailing_slashes(config_backtest_url(ctx)) + "/backtest",
                                          backtest_request_json(body), "application/json");
  // Clearing body releases the bar vectors once they are serialised, before the wait for the
  // reply.
  body = {};
  request.timeout = options.backtest_timeout;
  auto reply = co_await ai_send(ctx, std::move(request));
  if (!reply) co_return fail(std::move(reply.error()));
  if (auto status = reply->error_for_status(); !status) co_return fail(std::move(status.error()));
  auto parsed = json::Value::parse(reply->body);
  if (!parsed) co_return fail(reply->decode_error(parsed.error()));
  // The reply's JSON is returned as parsed, with its shape unchecked.
  co_return std::move(*parsed);
}

}  // namespace dk
