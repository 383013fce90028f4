/*
 * Decodes one received frame by its template id and turns it into page events or stored bars. It
 * has no socket or clock of its own: callers pass in the times and the emit callback. Trades and
 * quotes become one event each. Depth frames update the session's book and emit a snapshot no more
 * often than its throttle allows. Replay frames add bars to a map keyed by bar time.
 */
#include "rithmic_link/dispatch.hpp"

#include "records/codec.hpp"
#include "records/rithmic_events.hpp"
#include "rithmic/codec.hpp"
#include "rithmic/market_data_messages.hpp"
#include "rithmic/market_updates.hpp"
#include "rithmic/template_peek.hpp"
#include "rithmic/time_bar_messages.hpp"
#include "rithmic/time_bars.hpp"

namespace dk {

std::optional<std::string> rithmic_ticker_dispatch(TickerDispatch& ticker, std::string_view frame,
                                                   std::int64_t now_seconds, std::chrono::steady_clock::time_point now,
                                                   const RithmicEmit& emit) {
  const std::optional<std::int32_t> id = rithmic::peek_template_id(frame);
  if (!id) return std::nullopt;
  if (*id == rithmic::LastTrade::kTemplateId) {
    Result<rithmic::LastTrade> update = rithmic::decode<rithmic::LastTrade>(frame);
    if (!update) return std::string(update.error());
    if (auto tick = rithmic::trade_tick(*update, now_seconds)) {
      RithmicTrade trade{ticker.symbol, tick->price, tick->size, tick->time, std::nullopt};
      // The side stays null when the tick carries no aggressor.
      if (tick->aggressor) trade.side = *tick->aggressor == rithmic::Side::buy ? "buy" : "sell";
      emit("rithmic-trade", json::to_json(trade));
    }
  } else if (*id == rithmic::BestBidOffer::kTemplateId) {
    Result<rithmic::BestBidOffer> update = rithmic::decode<rithmic::BestBidOffer>(frame);
    if (!update) return std::string(update.error());
    if (auto tick = rithmic::quote_tick(*update)) {
      emit("rithmic-quote", json::to_json(RithmicQuote{ticker.symbol, tick->bid_price, tick->ask_price,
                                                       tick->bid_size, tick->ask_size}));
    }
  } else if (*id == rithmic::DepthByOrder::kTemplateId) {
    Result<rithmic::DepthByOrder> update = rithmic::decode<rithmic::DepthByOrder>(frame);
    if (!update) return std::string(update.error());
    rithmic_apply_depth_update(ticker.book, *update);
    // The book is updated on every depth frame, but a snapshot goes out only once book_throttle
    // has passed since the last one sent. With 100 ms and a snapshot sent at 0 ms, frames at 40
    // and 120 ms emit only at 120 ms.
    if (now - ticker.last_book_emit < ticker.book_throttle) return std::nullopt;
    std::optional<BookLevels> levels = rithmic_book_levels(ticker.book, kRithmicBookDepth);
    // A one-sided book emits nothing and leaves last_book_emit unchanged, so the next frame can
    // emit as soon as both sides exist.
    if (!levels) return std::nullopt;
    ticker.last_book_emit = now;
    emit("rithmic-book",
         json::to_json(RithmicBook{ticker.symbol, levels->last, std::move(levels->bids), std::move(levels->asks)}));
  }
  return std::nullopt;
}

std::optional<std::string> rithmic_history_take(std::map<std::int64_t, Candle>& bars, std::string_view frame,
                                                std::string_view contract, rithmic::BarType type) {
  if (rithmic::peek_template_id(frame) != rithmic::ResponseTimeBarReplay::kTemplateId) return std::nullopt;
  Result<rithmic::ResponseTimeBarReplay> reply = rithmic::decode<rithmic::ResponseTimeBarReplay>(frame);
  if (!reply) return std::string(reply.error());
  // Frames without a symbol or type count; one naming another contract or bar type answers another replay.
  if (reply->symbol && reply->symbol->view() != contract) return std::nullopt;
  if (reply->type && *reply->type != static_cast<std::int32_t>(type)) return std::nullopt;
  const std::optional<rithmic::TimeBar> bar = rithmic::time_bar(*reply);
  if (!bar) return std::nullopt;
  // insert_or_assign keeps one bar per time, with the later frame winning, and the map keeps the
  // bars in ascending order for the caller.
  bars.insert_or_assign(bar->time, Candle{bar->time, bar->open, bar->high, bar->low, bar->close, bar->volume});
  return std::nullopt;
}

}  // namespace dk
