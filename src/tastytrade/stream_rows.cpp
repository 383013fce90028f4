/*
 * Turns dxlink event batches into per-app rows. Each row's eventSymbol is looked up in a symbol
 * map to find the apps that asked for it, and the row is copied once per such app. The trade,
 * quote and candle readers locate their columns by name once per batch. They then drop rows whose
 * prices are unusable and fill missing sizes, times and bar prices from fallbacks.
 */
#include "tastytrade/stream_rows.hpp"

#include <cmath>

namespace dk {

namespace {

// The larger (or smaller) of two values, a NaN passed over for the other.
double larger(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }
double smaller(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }

// Gives nullptr for a non-text symbol or one that no app watches; callers skip such rows.
const std::vector<std::string>* owners(const DxSymbolMap& map, const DxCell* symbol) {
  const std::string_view* text = dx_text(symbol);
  if (text == nullptr) return nullptr;
  auto it = map.find(*text);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

std::optional<std::string> tasty_tick_side(const std::string_view* direction) {
  if (direction == nullptr) return std::nullopt;
  // Only these four directions yield a side; any other text, or none, leaves the trade without
  // one.
  if (*direction == "UP" || *direction == "ZERO_UP") return "buy";
  if (*direction == "DOWN" || *direction == "ZERO_DOWN") return "sell";
  return std::nullopt;
}

std::vector<TastyTrade> tasty_trade_rows(const DxBatch& batch, const DxSymbolMap& symbols, std::int64_t now_s) {
  const auto& f = *batch.fields;
  const auto sym = dxlink_field_index(f, "eventSymbol"), price_at = dxlink_field_index(f, "price"),
             time_at = dxlink_field_index(f, "time"), size_at = dxlink_field_index(f, "size"),
             tick_at = dxlink_field_index(f, "tickDirection");
  std::vector<TastyTrade> out;
  for (std::size_t r = 0; r < batch.rows(); ++r) {
    const auto* apps = owners(symbols, batch.at(r, sym));
    if (apps == nullptr) continue;
    const double price = dx_number(batch.at(r, price_at));
    // A trade needs a finite price above 0; NaN, 0 or a negative price drops the row.
    if (!std::isfinite(price) || price <= 0) continue;
    const double t = dx_number(batch.at(r, time_at));
    // The time field is in milliseconds and goes through ms_to_seconds; a time of 0, a negative
    // time or NaN uses now_s instead.
    const std::int64_t time = t > 0 ? ms_to_seconds(t) : now_s;
    const double size = non_negative_or_zero(dx_number(batch.at(r, size_at)));
    auto side = tasty_tick_side(dx_text(batch.at(r, tick_at)));
    for (const std::string& app : *apps) out.push_back(TastyTrade{app, price, size, time, side});
  }
  return out;
}

std::vector<TastyQuote> tasty_quote_rows(const DxBatch& batch, const DxSymbolMap& symbols) {
  const auto& f = *batch.fields;
  const auto sym = dxlink_field_index(f, "eventSymbol"), bid_at = dxlink_field_index(f, "bidPrice"),
             ask_at = dxlink_field_index(f, "askPrice"), bid_size_at = dxlink_field_index(f, "bidSize"),
             ask_size_at = dxlink_field_index(f, "askSize");
  // Non-finite prices read as 0, so the check below treats them the same as missing ones.
  auto finite_or_zero = [](double x) { return std::isfinite(x) ? x : 0.0; };
  // Sizes of 0 or below, and NaN, read as 0.
  auto size = [](double x) { return x > 0 ? x : 0.0; };
  std::vector<TastyQuote> out;
  for (std::size_t r = 0; r < batch.rows(); ++r) {
    const auto* apps = owners(symbols, batch.at(r, sym));
    if (apps == nullptr) continue;
    const double bid = finite_or_zero(dx_number(batch.at(r, bid_at)));
    const double ask = finite_or_zero(dx_number(batch.at(r, ask_at)));
    // A quote is kept when at least one side is above 0, so a one-sided quote keeps 0 on the other
    // side.
    if (bid <= 0 && ask <= 0) continue;
    const double bid_size = size(dx_number(batch.at(r, bid_size_at)));
    const double ask_size = size(dx_number(batch.at(r, ask_size_at)));
    for (const std::string& app : *apps) out.push_back(TastyQuote{app, bid, ask, bid_size, ask_size});
  }
  return out;
}

DxCandleFields::DxCandleFields(const std::vector<std::string>& fields)
    : time(dxlink_field_index(fields, "time")),
      open(dxlink_field_index(fields, "open")),
      high(dxlink_field_index(fields, "high")),
      low(dxlink_field_index(fields, "low")),
      close(dxlink_field_index(fields, "close")),
      volume(dxlink_field_index(fields, "volume")) {}

std::optional<DxBar> tasty_candle_bar(const DxBatch& batch, const DxCandleFields& at, std::size_t row) {
  DxBar bar;
  bar.close = dx_number(batch.at(row, at.close));
  const double t = dx_number(batch.at(row, at.time));
  // Close and time are the only required fields; the rest are filled from close or clamped to 0.
  if (!std::isfinite(bar.close) || bar.close <= 0 || !std::isfinite(t) || t <= 0) return std::nullopt;
  bar.time = ms_to_seconds(t);
  bar.volume = non_negative_or_zero(dx_number(batch.at(row, at.volume)));
  // Open, high and low go through positive_or with close as the fallback.
  bar.open = positive_or(dx_number(batch.at(row, at.open)), bar.close);
  bar.high = positive_or(dx_number(batch.at(row, at.high)), bar.close);
  bar.low = positive_or(dx_number(batch.at(row, at.low)), bar.close);
  // High and low are then widened to cover open and close: open 10, high 9, close 11 gives high
  // 11; larger and smaller pass over a NaN so it cannot replace a number.
  bar.high = larger(larger(bar.open, bar.high), bar.close);
  bar.low = smaller(smaller(bar.open, bar.low), bar.close);
  return bar;
}

std::vector<TastyCandle> tasty_candle_rows(const DxBatch& batch, const DxSymbolMap& candles) {
  std::vector<TastyCandle> out;
  // An empty map returns before any field lookup, since no row could have an owner.
  if (candles.empty()) return out;
  const DxCandleFields at(*batch.fields);
  const auto sym = dxlink_field_index(*batch.fields, "eventSymbol");
  for (std::size_t r = 0; r < batch.rows(); ++r) {
    const DxCell* symbol = batch.at(r, sym);
    const std::vector<std::string>* apps = nullptr;
    if (dx_text(symbol) != nullptr) {
      apps = owners(candles, symbol);
    } else if (candles.size() == 1) {
      apps = &candles.begin()->second;
    }
    if (apps == nullptr) continue;
    auto bar = tasty_candle_bar(batch, at, r);
    if (!bar) continue;
    for (const std::string& app : *apps) {
      out.push_back(TastyCandle{app, bar->time, bar->open, bar->high, bar->low, bar->close, bar->volume});
    }
  }
  return out;
}

}  // namespace dk
