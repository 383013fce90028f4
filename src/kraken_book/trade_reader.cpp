/*
 * Turns one element of the Kraken spot trade channel into a KrakenTrade. The timestamp is
 * converted by rfc3339_unix_ms, and the caller's clock is used when the stamp is absent or
 * unreadable.
 */
#include "kraken_book/trade_reader.hpp"

#include <string>

#include "core/time_text.hpp"

namespace dk {

std::optional<std::int64_t> rfc3339_unix_ms(std::string_view text) {
  const std::optional<std::int64_t> seconds = rfc3339_unix_seconds(text);
  if (!seconds) return std::nullopt;
  std::int64_t millis = 0;
  // "YYYY-MM-DDThh:mm:ss" is 19 characters; a fraction follows at once when there is one.
  if (text.size() > 20 && text[19] == '.') {
    int digits = 0;
    // Up to three fraction digits are read; later digits are cut, not rounded.
    for (std::size_t at = 20; at < text.size() && digits < 3 && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
      millis = millis * 10 + (text[at] - '0');
    }
    // Short fractions are scaled up: ".5" reads as 5 and becomes 500 ms; ".123456" gives 123.
    for (; digits < 3; ++digits) millis *= 10;
  }
  return *seconds * 1000 + millis;
}

std::optional<KrakenTrade> kraken_parse_trade(const json::Value& trade, std::string_view product,
                                              const std::function<std::int64_t()>& now_ms) {
  if (!trade.is_object()) return std::nullopt;
  const json::Value* price = trade.find("price");
  const json::Value* qty = trade.find("qty");
  const json::Value* side = trade.find("side");
  if (price == nullptr || price->kind() != json::Kind::Number || qty == nullptr ||
      qty->kind() != json::Kind::Number || side == nullptr || side->kind() != json::Kind::String) {
    return std::nullopt;
  }
  KrakenTrade out;
  out.price = price->as_number().as_f64();
  out.qty = qty->as_number().as_f64();
  out.side = side->as_string();
  // The negated comparisons also reject NaN; a zero or negative price or qty is refused too.
  if (!(out.price > 0) || !(out.qty > 0) || (out.side != "buy" && out.side != "sell")) return std::nullopt;
  const json::Value* stamp = trade.find("timestamp");
  std::optional<std::int64_t> time;
  if (stamp != nullptr && stamp->kind() == json::Kind::String) time = rfc3339_unix_ms(stamp->as_string());
  // now_ms is called only when the stamp is missing or unreadable.
  out.time = time ? *time : now_ms();
  out.product = std::string(product);
  return out;
}

}  // namespace dk
