#pragma once
// The one-minute bars the live Databento session folds its trades into: per page symbol, the last 30 minutes, for at
// most 64 symbols (the stalest goes first). Process-wide (a context slot), outlives every stream, never stored.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "records/market.hpp"

namespace dk {

class LiveBars {
 public:
  static constexpr std::size_t kMaxSymbols = 64;
  static constexpr std::int64_t kKeepSeconds = 1800;

  // Folds one trade into the bar of its minute (a Unix-seconds minute start), prunes that symbol's bars older than
  // the minute minus 30 minutes, and evicts the stalest other symbol when the 65th arrives. `event_ns` is the
  // trade's event time, kept as the symbol's newest folded one.
  void record_trade(std::string_view symbol, std::int64_t minute, double price, double size, std::uint64_t event_ns);
  // The symbol's bars in ascending time; empty when it has none.
  std::vector<Candle> recent(std::string_view symbol) const;
  // The newest event time folded for the symbol, while it holds bars.
  std::optional<std::uint64_t> newest_event(std::string_view symbol) const;
  std::size_t symbol_count() const;

 private:
  struct SymbolBars {
    std::map<std::int64_t, Candle> bars;
    std::uint64_t newest_ns = 0;
  };
  mutable std::mutex mutex_;
  std::map<std::string, SymbolBars, std::less<>> symbols_;
};

inline LiveBars& databento_live_bars(Context& ctx) { return ctx.slot<LiveBars>(); }

}  // namespace dk
