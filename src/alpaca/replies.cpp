/*
 * Converts Alpaca's raw reply records into the page's records. Each amount text goes through
 * alpaca_parse_number, so a missing or malformed amount becomes 0 instead of failing the
 * conversion. Optional prices stay absent when Alpaca sent none, and the quote is assembled from
 * whichever snapshot parts are present.
 */
#include "alpaca/replies.hpp"

#include <optional>
#include <utility>

#include "alpaca/text.hpp"

namespace dk {
namespace {

std::optional<double> optional_number(const std::optional<std::string>& text) {
  // An absent price stays absent; a present but unreadable one becomes 0.
  if (!text) return std::nullopt;
  return alpaca_parse_number(*text);
}

}  // namespace

AlpacaAccount alpaca_account_from(const AlpacaRawAccount& raw, bool paper) {
  AlpacaAccount out;
  out.status = raw.status;
  out.currency = raw.currency.empty() ? "USD" : raw.currency;
  out.equity = alpaca_parse_number(raw.equity);
  out.cash = alpaca_parse_number(raw.cash);
  out.buying_power = alpaca_parse_number(raw.buying_power);
  out.paper = paper;
  return out;
}

AlpacaPosition alpaca_position_from(const AlpacaRawPosition& raw) {
  AlpacaPosition out;
  out.symbol = raw.symbol;
  out.qty = alpaca_parse_number(raw.qty);
  out.side = raw.side;
  out.avg_entry = alpaca_parse_number(raw.avg_entry_price);
  out.current_price = alpaca_parse_number(raw.current_price);
  out.market_value = alpaca_parse_number(raw.market_value);
  out.unrealized_pl = alpaca_parse_number(raw.unrealized_pl);
  out.unrealized_plpc = alpaca_parse_number(raw.unrealized_plpc);
  return out;
}

AlpacaOrder alpaca_order_from(const AlpacaRawOrder& raw, bool live) {
  AlpacaOrder out;
  out.id = raw.id;
  out.symbol = raw.symbol;
  out.side = raw.side;
  out.qty = alpaca_parse_number(raw.qty);
  out.order_type = raw.type;
  out.status = raw.status;
  out.filled_qty = alpaca_parse_number(raw.filled_qty);
  out.limit_price = optional_number(raw.limit_price);
  out.stop_price = optional_number(raw.stop_price);
  out.live = live;
  return out;
}

AlpacaQuote alpaca_quote_from(const RawSnapshot& snapshot, std::string symbol) {
  // Missing parts read as 0, which the checks below treat as no value.
  const double trade = snapshot.latestTrade ? snapshot.latestTrade->p : 0;
  const double day_close = snapshot.dailyBar ? snapshot.dailyBar->c : 0;
  const double previous = snapshot.prevDailyBar ? snapshot.prevDailyBar->c : 0;
  AlpacaQuote out;
  out.symbol = std::move(symbol);
  // E.g. no trade and a day close of 101 give last 101.
  out.last = trade > 0 ? trade : day_close;
  if (snapshot.latestQuote) {
    out.bid = snapshot.latestQuote->bp;
    out.ask = snapshot.latestQuote->ap;
  }
  // E.g. a day close of 105 against a previous close of 100 gives change 5 and change_pct 5.
  // Without a day bar, a trade at 98 gives change -2 and -2%.
  const double now = snapshot.dailyBar ? day_close : trade;
  // Skipped when there is neither a day bar nor a positive trade, or no previous close; change
  // then keeps its default.
  if (previous > 0 && (snapshot.dailyBar || trade > 0)) {
    out.change = now - previous;
    out.change_pct = (now - previous) / previous * 100;
  }
  return out;
}

}  // namespace dk
