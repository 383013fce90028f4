#pragma once
// The set-up of one bar-history test, in a context of its own: the Databento fake and a TLS vendor fake (Polygon and
// Alpaca's data host) on loopback, a Databento key in the test environment table, wall and monotonic clocks that
// move only when told, a Rithmic gateway address nobody listens on, an in-memory credential store, and the
// commands. Any source entry can be replaced by a scripted one that records what it was asked.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "history/commands.hpp"
#include "history/history_options.hpp"
#include "history/history_sources.hpp"
#include "marketdata/support.hpp"
#include "platform/memory_credential_store.hpp"
#include "rithmic_link/state.hpp"
#include "runtime/timer.hpp"
#include "support/loopback.hpp"

namespace dk::test {

// What one scripted source was asked. `window` is the source's own unit: days for Kraken candles (-1 when absent),
// minutes for Rithmic (-1 when absent), whole seconds between start and end for Databento.
struct SourceCall {
  std::string source;
  std::string symbol;
  std::int64_t window = 0;
  bool daily = false;
  std::int64_t end = 0;  // Databento: the window's end in Unix seconds
  bool operator==(const SourceCall&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const SourceCall& c) {
  return os << c.source << "(" << c.symbol << ", " << c.window << (c.daily ? ", daily" : "") << ")";
}

using Bars = std::vector<Candle>;
using Script = std::function<Result<Bars>(const SourceCall&)>;

inline Script bars_of(Bars bars) {
  return [bars](const SourceCall&) -> Result<Bars> { return bars; };
}
inline Script failing(std::string text) {
  return [text](const SourceCall&) -> Result<Bars> { return fail(text); };
}
inline Bars some_bars(std::size_t n, std::int64_t from = 1'797'500'000) {
  Bars out;
  for (std::size_t i = 0; i < n; ++i) out.push_back({from + 60 * static_cast<std::int64_t>(i), 1, 2, 0.5, 1.5, 10});
  return out;
}

struct Recorder {
  std::mutex mu;
  std::vector<SourceCall> calls;
  void add(SourceCall c) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(c));
  }
  std::vector<SourceCall> all() {
    std::lock_guard lock(mu);
    return calls;
  }
};

inline std::int64_t unix_of(BarTime t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// A scripted source's answer, after `delay` on a runtime timer when one is given.
inline BarsTask scripted(std::shared_ptr<Recorder> rec, Script answer, std::chrono::milliseconds delay,
                         SourceCall call) {
  rec->add(call);
  if (delay.count() > 0) co_await sleep_for(delay);
  co_return answer(call);
}

struct HistoryFixture : MarketFixture {
  HistoryFixture() {
    options.polygon_base = vendors.base_url();
    options.alpaca_data_base = vendors.base_url();
    set_marketdata_options(ctx, options);
    route_options.polygon_base = vendors.base_url();
    route_options.alpaca_data_base = vendors.base_url();
    route_options.extra_ca_file = fakes::TestCa::instance().ca_file();
    route_options.wall_now = wall.fn();
    route_options.steady_now = steady.fn();
    set_history_options(ctx, route_options);
    set_credential_store(ctx, store);
    RithmicOptions rithmic;
    rithmic.gateway_url = "wss://127.0.0.1:" + std::to_string(closed_port());
    set_rithmic_options(ctx, rithmic);
    sources = HistorySources{};
    // Never the real gateway: every Rithmic entry is scripted, by default with a failure.
    script("rithmic", failing("rithmic unscripted"));
    script("rithmic_daily", failing("rithmic unscripted"));
    set_history_sources(ctx, sources);
    register_history_commands(router, ctx);
  }

  // Replaces one entry: "kraken", "kraken_daily", "polygon", "rithmic", "rithmic_daily", "databento",
  // "databento_daily". The script runs after `delay` (a runtime timer) when one is given.
  void script(const std::string& source, Script answer, std::chrono::milliseconds delay = {}) {
    auto run = [rec = recorder, answer, delay](SourceCall call) { return scripted(rec, answer, delay, std::move(call)); };
    if (source == "kraken") {
      sources.kraken_chart_candles = [run](Context&, std::string symbol, std::optional<std::uint32_t> days) {
        return run({"kraken", symbol, days ? std::int64_t{*days} : -1});
      };
    } else if (source == "kraken_daily") {
      sources.kraken_spot_daily_bars = [run](Context&, std::string pair) { return run({"kraken_daily", pair, 0, true}); };
    } else if (source == "polygon") {
      sources.polygon_minute_bars = [run](Context&, std::string ticker) { return run({"polygon", ticker}); };
    } else if (source == "rithmic") {
      sources.rithmic_history = [run](Context&, std::string symbol, std::optional<std::uint64_t> minutes) {
        return run({"rithmic", symbol, minutes ? static_cast<std::int64_t>(*minutes) : -1});
      };
    } else if (source == "rithmic_daily") {
      sources.rithmic_history_bars = [run](Context&, std::string symbol, std::int64_t minutes, bool daily,
                                           RithmicCreds creds) {
        EXPECT_EQ(creds.user, "trader");
        return run({"rithmic", symbol, minutes, daily});
      };
    } else if (source == "databento" || source == "databento_daily") {
      const bool daily = source == "databento_daily";
      auto entry = [run, daily](Context&, std::string symbol, BarTime start, BarTime end) {
        return run({"databento", symbol, unix_of(end) - unix_of(start), daily, unix_of(end)});
      };
      (daily ? sources.databento_daily_bars : sources.databento_minute_bars) = entry;
    } else {
      ADD_FAILURE() << "no source " << source;
    }
    set_history_sources(ctx, sources);
  }

  void store_rithmic(const std::string& user) {
    (void)store->write("dravenkol-rithmic", "credentials",
                       R"({"user":")" + user + R"(","password":"pw","system":"Rithmic Test"})");
  }

  std::vector<SourceCall> calls() { return recorder->all(); }

  fakes::HttpServer vendors{fakes::HttpServer::Options{.tls = true}};
  HistoryOptions route_options;
  HistorySources sources;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
};

}  // namespace dk::test
