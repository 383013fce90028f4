/*
 * Keeps the quote, trade and candle stream on feed channel 3. The page's watch set and the chart
 * reference counts sit under their own mutexes. Each change bumps version and signals wakeup, and
 * ensure_running makes sure one supervisor runs. The supervisor reconnects with backoff and never
 * ends by itself. Each session's subscription comes from tasty_stream_subscription, which resolves
 * page symbols to streamer symbols concurrently. Data batches are emitted as one event per row.
 * tasty_stream_close clears the wishes, counts a shutdown, stops the supervisor and emits "down".
 */
#include "tastytrade/quote_streamer.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "core/log.hpp"
#include "records/codec.hpp"
#include "runtime/notify.hpp"
#include "runtime/reconnect_policy.hpp"
#include "runtime/runtime.hpp"
#include "runtime/timer.hpp"
#include "tastytrade/dxlink_session.hpp"
#include "tastytrade/stream_options.hpp"
#include "tastytrade/streamer_symbol.hpp"

namespace dk {

namespace {

constexpr int kQuoteChannel = 3;
// 21,600,000 ms is 6 hours: candle series are requested from that far back.
constexpr std::int64_t kCandleLookbackMs = 21'600'000;

// An absent watch or charts means closed; tasty_stream_subscription treats absent and empty alike.
struct QuoteStreamer {
  std::mutex watch_mutex;
  std::optional<std::unordered_set<std::string>> watch;
  std::mutex chart_mutex;
  // A reference count per chart symbol, so two charts on one symbol keep it subscribed until both
  // are removed.
  std::optional<std::unordered_map<std::string, std::uint32_t>> charts;
  std::shared_ptr<DxSupervisorSlot> slot = std::make_shared<DxSupervisorSlot>();
  std::shared_ptr<Notify> wakeup = std::make_shared<Notify>();
  // Counts changes of the wishes, so that a wake-up already covered by a subscription sends nothing.
  std::atomic<std::uint64_t> version{0};
  // Counts shutdowns. A session opened before the last one (its stop is still on the way) says "up" no more, so
  // the page never hears "up" after the shutdown's "down".
  std::mutex state_mutex;
  std::uint64_t shutdowns = 0;
};

// The bump comes before the notify, so a woken session already sees the new version.
void wishes_changed_now(QuoteStreamer& s) {
  ++s.version;
  s.wakeup->notify_one();
}

std::vector<DxFieldList> quote_fields() {
  return {{"Candle", {"eventSymbol", "time", "open", "high", "low", "close", "volume"}},
          {"Quote", {"eventSymbol", "bidPrice", "askPrice", "bidSize", "askSize"}},
          {"Trade", {"eventSymbol", "time", "price", "size", "tickDirection"}}};
}

class QuoteUser final : public DxUser {
 public:
  // Records the shutdown count at session start; a close after this point stops "up" from being
  // emitted by this session.
  QuoteUser(Context& ctx, AppHandle* app) : ctx_(ctx), app_(app) {
    QuoteStreamer& streamer = ctx_.slot<QuoteStreamer>();
    std::lock_guard lock(streamer.state_mutex);
    shutdowns_seen_ = streamer.shutdowns;
  }

  // The version is recorded before the wishes are read, so a change during the slow symbol
  // resolution still reads as changed afterwards. next_ holds the result until subscribed() takes
  // it.
  Task<std::string> subscription(bool) override {
    seen_version_ = ctx_.slot<QuoteStreamer>().version.load();
    next_ = co_await tasty_stream_subscription(ctx_);
    co_return dxlink_subscription_text(kQuoteChannel, std::move(next_.add));
  }

  // symbols_ and candles_ switch to the new subscription only here, once the session reports it
  // subscribed.
  void subscribed(bool first, const DxLayouts& layouts) override {
    if (first) {
      log::info(kDxLog, "subscribed: {} symbols ({} chart candle series)", next_.symbols.size(), next_.candles.size());
      auto trade = layouts.find("Trade");
      if (trade == layouts.end()) {
        log::info(kDxLog, "trade fields: None");
      } else {
        log::info(kDxLog, "trade fields: Some([{}])", fmt::join(quoted(trade->second), ", "));
      }
    } else {
      log::info(kDxLog, "resubscribed: {} symbols", next_.symbols.size());
    }
    symbols_ = std::move(next_.symbols);
    candles_ = std::move(next_.candles);
    QuoteStreamer& streamer = ctx_.slot<QuoteStreamer>();
    std::lock_guard lock(streamer.state_mutex);
    // Unlike the log line, "up" follows every subscription, not only the first. The only exception
    // is when a shutdown was counted since this session began.
    if (streamer.shutdowns == shutdowns_seen_) dx_emit(app_, "tasty-stream", "\"up\"");
  }

  bool wishes_changed() override { return ctx_.slot<QuoteStreamer>().version.load() != seen_version_; }

  // Each Trade batch reads the unix time once and hands it to every row. Candle batches are
  // dropped while no chart is subscribed.
  void data(const std::vector<DxBatch>& batches) override {
    for (const DxBatch& batch : batches) {
      if (batch.type == "Trade") {
        const std::int64_t now = tasty_stream_options(ctx_).unix_now();
        for (const TastyTrade& t : tasty_trade_rows(batch, symbols_, now)) dx_emit(app_, "tasty-trade", json::to_json(t));
      } else if (batch.type == "Quote") {
        for (const TastyQuote& q : tasty_quote_rows(batch, symbols_)) dx_emit(app_, "tasty-quote", json::to_json(q));
      } else if (batch.type == "Candle") {
        if (candles_.empty()) continue;
        if (batch.count > batch.fields->size()) log::info(kDxLog, "candle batch: {} rows", batch.rows());
        for (const TastyCandle& c : tasty_candle_rows(batch, candles_)) dx_emit(app_, "tasty-candle", json::to_json(c));
      }
    }
  }

 private:
  // Example: ["price", "size"] becomes "\"price\"", "\"size\"", which the log joins as
  // Some(["price", "size"]).
  static std::vector<std::string> quoted(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    out.reserve(names.size());
    for (const auto& n : names) out.push_back(fmt::format("\"{}\"", n));
    return out;
  }

  Context& ctx_;
  AppHandle* app_;
  TastyQuoteSubscription next_;
  std::uint64_t seen_version_ = 0;
  std::uint64_t shutdowns_seen_ = 0;
  DxSymbolMap symbols_;
  DxSymbolMap candles_;
};

// Has no exit: only dx_stop_supervisor ends it. The generation is ignored, unlike the options
// supervisor.
Task<void> quote_supervisor(Context& ctx, AppHandle* app) {
  QuoteStreamer& streamer = ctx.slot<QuoteStreamer>();
  const TastyStreamOptions options = tasty_stream_options(ctx);
  ReconnectPolicy policy(options.backoff);
  for (;;) {
    policy.attempt_started();
    QuoteUser user(ctx, app);
    DxSessionSpec spec{kQuoteChannel, json::Value(0.1), quote_fields(), true, streamer.wakeup.get()};
    const DxSessionEnd end = co_await dxlink_session(ctx, std::move(spec), user);
    log::warn(kDxLog, "stream error: {}", end.text);
    dx_emit(app, "tasty-stream", "\"down\"");
    const auto wait = policy.next_delay();
    if (options.backoff_seen) options.backoff_seen(wait);
    co_await sleep_for(wait);
  }
}

// The lambda captures raw pointers, so ctx and app must outlive the supervisor.
void ensure_running(Context& ctx, AppHandle& app) {
  QuoteStreamer& streamer = ctx.slot<QuoteStreamer>();
  Context* c = &ctx;
  AppHandle* a = &app;
  dx_ensure_running(streamer.slot, [c, a](std::uint64_t) { return quote_supervisor(*c, a); });
}

// One page symbol to resolve. streamer stays empty until its look-up stores a result.
struct Resolved {
  std::string app;
  bool chart = false;
  std::optional<Result<std::string>> streamer;
};

// The shared vector keeps the entries alive for every spawned task; each task writes only element
// i.
Task<void> resolve_one(Context& ctx, std::shared_ptr<std::vector<Resolved>> all, std::size_t i) {
  Result<std::string> streamer = co_await tasty_streamer_symbol(ctx, (*all)[i].app);
  (*all)[i].streamer = std::move(streamer);
}

}  // namespace

// A null app emits nothing. Delivery exceptions are swallowed, so a failed emit never ends a
// session.
void dx_emit(AppHandle* app, std::string_view event, std::string payload_json) {
  if (app == nullptr) return;
  try {
    app->emit(event, std::move(payload_json));
  } catch (...) {
  }
}

std::shared_ptr<DxSupervisorSlot> tasty_stream_slot(Context& ctx) { return ctx.slot<QuoteStreamer>().slot; }

// Replaces the whole watch set; duplicate symbols collapse into one.
void tasty_set_watch(Context& ctx, AppHandle& app, std::vector<std::string> symbols) {
  QuoteStreamer& streamer = ctx.slot<QuoteStreamer>();
  {
    std::lock_guard lock(streamer.watch_mutex);
    streamer.watch.emplace(std::make_move_iterator(symbols.begin()), std::make_move_iterator(symbols.end()));
  }
  ensure_running(ctx, app);
  wishes_changed_now(streamer);
}

// Creates the map on first use; each add raises the symbol's count by one.
void tasty_chart_add(Context& ctx, AppHandle& app, const std::string& symbol) {
  QuoteStreamer& streamer = ctx.slot<QuoteStreamer>();
  {
    std::lock_guard lock(streamer.chart_mutex);
    if (!streamer.charts) streamer.charts.emplace();
    ++(*streamer.charts)[symbol];
  }
  ensure_running(ctx, app);
  wishes_changed_now(streamer);
}

// nullopt clears every chart. Otherwise the count drops by one and the entry is erased at 1, so
// counts 2, 1, gone take two removals. An unknown symbol changes nothing, but version is still
// bumped.
void tasty_chart_remove(Context& ctx, std::optional<std::string> symbol) {
  QuoteStreamer& streamer = ctx.slot<QuoteStreamer>();
  std::lock_guard lock(streamer.chart_mutex);
  if (!symbol) {
    streamer.charts.reset();
  } else if (streamer.charts) {
    auto it = streamer.charts->find(*symbol);
    if (it != streamer.charts->end()) {
      if (it->second <= 1) {
        streamer.charts->erase(it);
      } else {
        --it->second;
      }
    }
  }
  wishes_changed_now(streamer);
}

// Order: clear both wishes, count the shutdown, stop the supervisor, then emit "down". Version is
// not bumped, since the supervisor is stopped directly.
void tasty_stream_close(Context& ctx, AppHandle& app) {
  QuoteStreamer& streamer = ctx.slot<QuoteStreamer>();
  {
    std::lock_guard lock(streamer.chart_mutex);
    streamer.charts.reset();
  }
  {
    std::lock_guard lock(streamer.watch_mutex);
    streamer.watch.reset();
  }
  {
    std::lock_guard lock(streamer.state_mutex);
    ++streamer.shutdowns;
  }
  dx_stop_supervisor(*streamer.slot);
  dx_emit(&app, "tasty-stream", "\"down\"");
}

// Snapshots charts and watch under their separate locks, so the two reads are not one atomic view.
// A chart symbol gets Trade, Quote and Candle entries, and a watch-only symbol gets Trade alone.
Task<TastyQuoteSubscription> tasty_stream_subscription(Context& ctx) {
  QuoteStreamer& streamer = ctx.slot<QuoteStreamer>();
  std::unordered_set<std::string> charts;
  {
    std::lock_guard lock(streamer.chart_mutex);
    if (streamer.charts) {
      for (const auto& entry : *streamer.charts) charts.insert(entry.first);
    }
  }
  std::unordered_set<std::string> watch;
  {
    std::lock_guard lock(streamer.watch_mutex);
    if (streamer.watch) watch = *streamer.watch;
  }
  auto all = std::make_shared<std::vector<Resolved>>();
  // Symbols with these prefixes are never resolved or subscribed on this stream.
  auto left_out = [](const std::string& s) { return s.starts_with("kraken:") || s.starts_with("fx:"); };
  for (const auto& s : charts) {
    if (!left_out(s)) all->push_back({s, true, std::nullopt});
  }
  for (const auto& s : watch) {
    // A symbol both watched and charted is resolved once, as a chart.
    if (!left_out(s) && !charts.contains(s)) all->push_back({s, false, std::nullopt});
  }
  // Every look-up at once; cached ones finish without waiting.
  std::vector<TaskHandle> lookups;
  for (std::size_t i = 0; i < all->size(); ++i) lookups.push_back(spawn(resolve_one(ctx, all, i)));
  for (const TaskHandle& h : lookups) co_await h.join();

  TastyQuoteSubscription out;
  // unix_now is in seconds, so it is scaled to ms before the lookback is taken off. Example:
  // 1,000,000 s gives 1,000,000,000 − 21,600,000 = 978,400,000 ms.
  const std::int64_t from_time = tasty_stream_options(ctx).unix_now() * 1000 - kCandleLookbackMs;
  for (Resolved& r : *all) {
    // A failed or missing look-up is logged and skipped, so one bad symbol leaves the rest
    // subscribed.
    if (!r.streamer || !*r.streamer) {
      log::warn(kDxLog, "streamer resolve failed for {}: {}", r.app,
                r.streamer ? std::string(r.streamer->error()) : std::string("not resolved"));
      continue;
    }
    const std::string& s = **r.streamer;
    out.add.push_back(dxlink_entry(s, "Trade"));
    // Several page symbols can resolve to one streamer symbol. The map collects all of them, while
    // add gets an entry for each page symbol, duplicates included.
    out.symbols[s].push_back(r.app);
    if (r.chart) {
      out.add.push_back(dxlink_entry(s, "Quote"));
      out.add.push_back(dxlink_entry(tasty_candle_symbol(s), "Candle", from_time));
      // Candle rows are keyed by the candle symbol, not by the plain streamer symbol.
      out.candles[tasty_candle_symbol(s)].push_back(r.app);
    }
  }
  co_return out;
}

}  // namespace dk
