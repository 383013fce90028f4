/*
 * Turns one dxlink batch into OptionFrame entries by event type. Quote rows need a positive side,
 * Greeks rows a finite volatility or delta, Trade rows a positive price, and Summary rows a finite
 * open interest. Any other event type adds nothing. Rows without a text symbol are skipped.
 */
#include "tastytrade/option_rows.hpp"

#include <cmath>
#include <iterator>
#include <optional>

namespace dk {

void tasty_option_rows(const DxBatch& batch, OptionFrame& frame) {
  const auto& f = *batch.fields;
  const auto sym = dxlink_field_index(f, "eventSymbol");
  // Without an eventSymbol field no row can be named, so the whole batch is skipped.
  if (!sym) return;
  // Field positions once per message; names not in the layout read as 0.
  const char* const kNames[] = {"bidPrice", "askPrice", "volatility", "delta", "gamma",
                                "theta",    "vega",     "rho",        "price", "openInterest"};
  std::optional<std::size_t> at[std::size(kNames)];
  for (std::size_t i = 0; i < std::size(kNames); ++i) at[i] = dxlink_field_index(f, kNames[i]);
  enum : std::size_t { kBid, kAsk, kVol, kDelta, kGamma, kTheta, kVega, kRho, kPrice, kOi };
  // A field missing from the layout reads as 0 through dx_number.
  auto num = [&](std::size_t r, std::size_t field) { return dx_number(batch.at(r, at[field])); };
  auto finite_or_zero = [](double x) { return std::isfinite(x) ? x : 0.0; };
  for (std::size_t r = 0; r < batch.rows(); ++r) {
    const std::string_view* symbol = dx_text(batch.at(r, sym));
    if (symbol == nullptr) continue;
    if (batch.type == "Quote") {
      const double bid = finite_or_zero(num(r, kBid)), ask = finite_or_zero(num(r, kAsk));
      // Non-finite sides become 0 first. For example, bid NaN with ask 1.2 gives a quote (0, 1.2),
      // and both sides at 0 give no quote.
      if (bid > 0 || ask > 0) frame.quotes.push_back({std::string(*symbol), bid, ask});
    } else if (batch.type == "Greeks") {
      const double vol = num(r, kVol), delta = num(r, kDelta);
      // A row is dropped only when both volatility and delta are non-finite. Any other non-finite
      // Greek is stored as 0.
      if (!std::isfinite(vol) && !std::isfinite(delta)) continue;
      frame.greeks.push_back({std::string(*symbol), finite_or_zero(vol), finite_or_zero(delta), finite_or_zero(num(r, kGamma)),
                              finite_or_zero(num(r, kTheta)), finite_or_zero(num(r, kVega)),
                              finite_or_zero(num(r, kRho))});
    } else if (batch.type == "Trade") {
      const double price = num(r, kPrice);
      if (std::isfinite(price) && price > 0) frame.trades.push_back({std::string(*symbol), price});
    } else if (batch.type == "Summary") {
      const double oi = num(r, kOi);
      // An open interest of 0 is kept; only non-finite values are dropped.
      if (std::isfinite(oi)) frame.summaries.push_back({std::string(*symbol), oi});
    }
  }
}

}  // namespace dk
