/*
 * Turns Kraken replies into the program's records and decides which replies count as errors.
 * kraken_read_reply turns a signed call's status and body into a parsed value or an error text.
 * The other readers work on parsed values and fill account, position, order and acknowledgement
 * records. kraken_decimal is the single text-to-number rule used by the candle and spot-row
 * readers. Missing or wrongly typed members mostly fall back to zero, empty text or defaults
 * rather than failing.
 */
#include "kraken/replies.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <limits>

#include "core/text.hpp"
#include "records/broker_replies.hpp"

namespace dk {
namespace {

bool is_success(int status) { return status >= 200 && status <= 299; }

// Only a string member is returned, so callers may call as_string on the result without a kind
// check; a missing key or a number both give null.
const json::Value* text_member(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v != nullptr && v->kind() == json::Kind::String ? v : nullptr;
}

double number_or_zero(const json::Value* v) {
  return v != nullptr && v->kind() == json::Kind::Number ? v->as_number().as_f64() : 0.0;
}

// Element 0 of a spot row as a signed 64-bit integer; none for a fraction, an exponent or a value out of range.
std::optional<std::int64_t> row_time(const json::Value& v) {
  if (v.kind() != json::Kind::Number) return std::nullopt;
  const json::Number& n = v.as_number();
  if (n.type == json::Number::Type::Int) return n.i;
  if (n.type == json::Number::Type::UInt &&
      n.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(n.u);
  }
  return std::nullopt;
}

double row_figure(const json::Value::Array& row, std::size_t i) {
  if (i >= row.size() || row[i].kind() != json::Kind::String) return 0.0;
  return kraken_decimal(row[i].as_string());
}

}  // namespace

std::string kraken_response_error(int status, std::string_view status_text) {
  if (!is_success(status)) return fmt::format("Kraken returned {}.", status_text);
  return "Kraken sent an unreadable response.";
}

Result<json::Value> kraken_read_reply(int status, std::string_view status_text, std::string_view body) {
  // A body that is not JSON fails before any status check: a 500 with a non-JSON body gives
  // "Kraken returned {status_text}.", and a 200 with one gives the unreadable-response text.
  Result<json::Value> value = json::Value::parse(body);
  if (!value) return fail(kraken_response_error(status, status_text));
  // Kraken's own error is checked before the HTTP status, so its text wins on a 4xx too; a
  // "result" member that is not a string is ignored here.
  if (const json::Value* result = text_member(*value, "result"); result != nullptr && result->as_string() == "error") {
    const json::Value* error = text_member(*value, "error");
    if (error != nullptr && !error->as_string().empty()) return fail(error->as_string());
    return fail("Kraken rejected the request.");
  }
  if (!is_success(status)) return fail(fmt::format("Kraken returned {}.", status_text));
  return std::move(*value);
}

double kraken_decimal(std::string_view text) {
  // Kraken writes plain decimals; a leading "+" is read as a sign, as number readers commonly do.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  double out = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return 0.0;
  return out;
}

std::vector<Candle> kraken_candles_from(const CandlesResp& reply) {
  std::vector<Candle> out;
  out.reserve(reply.candles.size());
  for (const RawCandle& c : reply.candles) {
    // Millisecond times become seconds by integer division: 1700000000999 gives 1700000000.
    out.push_back(Candle{c.time / 1000, kraken_decimal(c.open), kraken_decimal(c.high), kraken_decimal(c.low),
                         kraken_decimal(c.close), kraken_decimal(c.volume)});
  }
  return out;
}

Result<std::vector<Candle>> kraken_spot_daily_rows(const json::Value& reply, std::int64_t today_start) {
  // Only the first string in "error" decides: a non-empty one fails the call, an empty one ends
  // the scan, and later entries are not looked at.
  if (const json::Value* error = reply.find("error"); error != nullptr && error->kind() == json::Kind::Array) {
    for (const json::Value& e : error->as_array()) {
      if (e.kind() != json::Kind::String) continue;
      if (!e.as_string().empty()) return fail(fmt::format("Kraken OHLC: {}", e.as_string()));
      break;
    }
  }
  const json::Value* result = reply.find("result");
  if (result == nullptr || !result->is_object()) return fail("Kraken OHLC: no result");
  const json::Value::Array* rows = nullptr;
  // Members are held in ascending key order, so the first match is the first key in byte order.
  for (const auto& [key, value] : result->as_object()) {
    if (key != "last" && value.kind() == json::Kind::Array) {
      rows = &value.as_array();
      break;
    }
  }
  if (rows == nullptr) return fail("Kraken OHLC: no candles");

  std::vector<Candle> out;
  for (const json::Value& v : *rows) {
    if (v.kind() != json::Kind::Array) continue;
    const json::Value::Array& row = v.as_array();
    if (row.size() < 5) continue;
    const std::optional<std::int64_t> time = row_time(row[0]);
    // A bar starting at today_start or later is still open and is left out: with today_start
    // 1700006400, a row at 1699920000 is kept and one at 1700006400 is dropped.
    if (!time || *time >= today_start) continue;
    if (row[4].kind() != json::Kind::String) continue;
    const std::string_view close_text = row[4].as_string();
    const double close = kraken_decimal(close_text);
    // The negated test also drops a close that reads as NaN, and the 0 that unreadable text gives.
    if (!(close > 0.0)) continue;
    // Element 5 is not read; the last figure comes from element 6, which is 0 when the row has
    // only five or six elements.
    out.push_back(Candle{*time, row_figure(row, 1), row_figure(row, 2), row_figure(row, 3), close, row_figure(row, 6)});
  }
  return out;
}

KrakenAccount kraken_account_from(const json::Value& reply) {
  // A missing "accounts" or "flex" object makes every lookup below run against this empty value,
  // giving "USD" and zeros.
  static const json::Value kEmpty;
  const json::Value* accounts = reply.find("accounts");
  const json::Value* flex = accounts != nullptr ? accounts->find("flex") : nullptr;
  const json::Value& f = flex != nullptr ? *flex : kEmpty;
  KrakenAccount account;
  const json::Value* currency = text_member(f, "currency");
  account.currency = currency != nullptr ? currency->as_string() : "USD";
  account.equity = number_or_zero(f.find("portfolioValue"));
  account.available_margin = number_or_zero(f.find("availableMargin"));
  account.balance = number_or_zero(f.find("balanceValue"));
  account.pnl = number_or_zero(f.find("pnl"));
  return account;
}

Result<std::vector<KrakenPosition>> kraken_positions_from(const json::Value& reply) {
  Result<std::vector<KrakenRawPosition>> raw = json_read_open_positions(reply);
  if (!raw) return fail(std::move(raw).error());
  std::vector<KrakenPosition> out;
  out.reserve(raw->size());
  for (KrakenRawPosition& p : *raw) {
    // The side is matched without regard to ASCII case, so "Short" with size 2 gives qty -2; any
    // other side keeps the size positive.
    const double qty = equal_ignoring_ascii_case(p.side, "short") ? -p.size : p.size;
    out.push_back(
        KrakenPosition{std::move(p.symbol), qty, std::move(p.side), p.price, p.unrealizedPnl, p.unrealizedFunding});
  }
  return out;
}

Result<std::vector<BrokerOrder>> kraken_orders_from(const json::Value& reply) {
  Result<std::vector<KrakenRawOrder>> raw = json_read_open_orders(reply);
  if (!raw) return fail(std::move(raw).error());
  std::vector<BrokerOrder> out;
  out.reserve(raw->size());
  for (KrakenRawOrder& o : *raw) {
    // The order's qty is its full size: 3 unfilled plus 2 filled gives 5.
    out.push_back(BrokerOrder{std::move(o.order_id), std::move(o.symbol), std::move(o.side),
                              o.unfilledSize + o.filledSize, std::move(o.orderType), std::move(o.status), o.filledSize,
                              o.limitPrice, o.stopPrice});
  }
  return out;
}

bool kraken_order_accepted(std::string_view status) {
  // Kraken's words for an order it holds or has executed; every other state it reports is a refusal.
  static constexpr std::array<std::string_view, 3> kAccepted = {"placed", "partiallyFilled", "filled"};
  // Matching is exact and case-sensitive, so "Filled" counts as a refusal.
  for (std::string_view word : kAccepted) {
    if (status == word) return true;
  }
  return false;
}

Result<BrokerOrder> kraken_order_ack(const json::Value& reply, double size, std::optional<double> limit_price) {
  static const json::Value kEmpty;
  const json::Value* send_status = reply.find("sendStatus");
  const json::Value& s = send_status != nullptr ? *send_status : kEmpty;
  BrokerOrder order;
  if (const json::Value* id = text_member(s, "order_id")) order.id = id->as_string();
  if (const json::Value* status = text_member(s, "status")) {
    // A refused order's status word becomes the error text unchanged; an absent or non-text status
    // is taken as "placed".
    if (!kraken_order_accepted(status->as_string())) return fail(status->as_string());
    order.status = status->as_string();
  } else {
    order.status = "placed";
  }
  order.qty = size;
  order.limit_price = limit_price;
  return order;
}

Result<void> kraken_cancel_ack(const json::Value& reply) {
  const json::Value* cancel_status = reply.find("cancelStatus");
  // No cancelStatus at all counts as success, as does one whose status is missing or not text.
  if (cancel_status == nullptr) return {};
  const json::Value* status = text_member(*cancel_status, "status");
  if (status == nullptr || status->as_string() == "cancelled") return {};
  return fail(status->as_string());
}

}  // namespace dk
