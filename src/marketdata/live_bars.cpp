/*
 * Keeps a mutex-guarded map from each symbol to its minute-keyed bars. record_trade writes the
 * map, and the readers copy data out under the same lock.
 */
#include "marketdata/live_bars.hpp"

#include <algorithm>

namespace dk {

void LiveBars::record_trade(std::string_view symbol, std::int64_t minute, double price, double size,
                            std::uint64_t event_ns) {
  std::lock_guard lock(mutex_);
  auto it = symbols_.find(symbol);
  if (it == symbols_.end()) it = symbols_.emplace(std::string(symbol), SymbolBars{}).first;
  SymbolBars& held = it->second;
  // The first trade of a minute opens its bar with all four prices set to that trade and zero
  // volume. The open never changes afterwards, and close is the last price folded, whatever its
  // event time.
  auto [bar, fresh] = held.bars.try_emplace(minute, Candle{minute, price, price, price, price, 0.0});
  Candle& c = bar->second;
  if (price > c.high) c.high = price;
  if (price < c.low) c.low = price;
  c.close = price;
  c.volume += size;
  held.newest_ns = std::max(held.newest_ns, event_ns);
  // Pruning is relative to this trade's minute: for minute 36,000, bars from 34,200 onward stay,
  // which is 31 buckets.
  const std::int64_t oldest_kept = minute - kKeepSeconds;
  while (!held.bars.empty() && held.bars.begin()->first < oldest_kept) held.bars.erase(held.bars.begin());

  // Each call adds at most one symbol and evicts at most one other. Only a count of 65 triggers
  // eviction, so the map returns to 64.
  if (symbols_.size() <= kMaxSymbols) return;
  auto stalest = symbols_.end();
  for (auto s = symbols_.begin(); s != symbols_.end(); ++s) {
    if (s == it) continue;
    if (stalest == symbols_.end()) {
      stalest = s;
      continue;
    }
    const auto& candidate = s->second.bars;
    const auto& chosen = stalest->second.bars;
    // A symbol with no bars, once chosen, stays chosen. Otherwise the symbol whose newest minute
    // is oldest wins, and the symbol just traded is never a candidate.
    if (chosen.empty()) continue;
    if (candidate.empty() || candidate.rbegin()->first < chosen.rbegin()->first) stalest = s;
  }
  if (stalest != symbols_.end()) symbols_.erase(stalest);
}

std::vector<Candle> LiveBars::recent(std::string_view symbol) const {
  std::lock_guard lock(mutex_);
  std::vector<Candle> out;
  const auto it = symbols_.find(symbol);
  if (it == symbols_.end()) return out;
  out.reserve(it->second.bars.size());
  for (const auto& [minute, bar] : it->second.bars) out.push_back(bar);
  return out;
}

std::optional<std::uint64_t> LiveBars::newest_event(std::string_view symbol) const {
  std::lock_guard lock(mutex_);
  const auto it = symbols_.find(symbol);
  if (it == symbols_.end() || it->second.bars.empty()) return std::nullopt;
  return it->second.newest_ns;
}

std::size_t LiveBars::symbol_count() const {
  std::lock_guard lock(mutex_);
  return symbols_.size();
}

}  // namespace dk
