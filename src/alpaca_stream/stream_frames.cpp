/*
 * Builds the JSON texts sent to the trade stream and reads its incoming frames. alpaca_read_frame
 * walks a top-level array and reads each element by its "T" text. A "t" element becomes a
 * TradePrint through read_trade, the first "error" element ends the walk, and any other kind is
 * skipped. The member helpers give null or 0 for a missing or wrongly typed member, so a malformed
 * element is dropped rather than failing the frame.
 */
#include "alpaca_stream/stream_frames.hpp"

#include <fmt/format.h>

#include <limits>
#include <optional>
#include <utility>

#include "core/time_text.hpp"
#include "records/json_value.hpp"

namespace dk {
namespace {

const std::string* text_member(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v != nullptr && v->kind() == json::Kind::String ? &v->as_string() : nullptr;
}

double number_member(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  // A missing or non-number price is 0, which read_trade then refuses; a missing size stays 0.
  return v != nullptr && v->kind() == json::Kind::Number ? v->as_number().as_f64() : 0.0;
}

// A whole number that fits a signed 64-bit integer; anything else (a fraction, too large, not a number) is 0.
std::int64_t code_member(const json::Value& object) {
  const json::Value* v = object.find("code");
  if (v == nullptr || v->kind() != json::Kind::Number) return 0;
  const json::Number& n = v->as_number();
  switch (n.type) {
    case json::Number::Type::Int:
      return n.i;
    case json::Number::Type::UInt:
      // E.g. 9223372036854775808, one above the int64 maximum, gives 0.
      return n.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(n.u)
                                                                                         : 0;
    case json::Number::Type::Float:
      return 0;
  }
  return 0;
}

// A trade element, or none when it lacks a symbol, a positive price or a valid time.
std::optional<TradePrint> read_trade(const json::Value& element) {
  const double price = number_member(element, "p");
  const std::string* symbol = text_member(element, "S");
  // !(price > 0) also refuses NaN.
  if (symbol == nullptr || symbol->empty() || !(price > 0)) return std::nullopt;
  const std::string* stamp = text_member(element, "t");
  if (stamp == nullptr) return std::nullopt;
  // A stamp that does not read as RFC 3339 drops the trade.
  std::optional<std::int64_t> time = rfc3339_unix_seconds(*stamp);
  if (!time) return std::nullopt;
  return TradePrint{*symbol, price, number_member(element, "s"), *time};
}

}  // namespace

std::string alpaca_auth_text(std::string_view key, std::string_view secret) {
  return json::Value::object({{"action", "auth"}, {"key", std::string(key)}, {"secret", std::string(secret)}}).dump();
}

std::string alpaca_subscribe_text(std::string_view ticker) {
  return json::Value::object({{"action", "subscribe"}, {"trades", json::Value::Array{std::string(ticker)}}}).dump();
}

AlpacaFrame alpaca_read_frame(std::string_view text) {
  AlpacaFrame frame;
  Result<json::Value> parsed = json::Value::parse(text);
  // Unparseable text, or any JSON value other than an array, gives an empty frame.
  if (!parsed || parsed->kind() != json::Kind::Array) return frame;
  for (const json::Value& element : parsed->as_array()) {
    const std::string* kind = text_member(element, "T");
    // An element without a "T" text is skipped.
    if (kind == nullptr) continue;
    if (*kind == "t") {
      if (std::optional<TradePrint> trade = read_trade(element)) frame.trades.push_back(std::move(*trade));
    } else if (*kind == "error") {
      const std::string* msg = text_member(element, "msg");
      // A missing msg becomes an empty text.
      frame.error = AlpacaStreamError{code_member(element), msg != nullptr ? *msg : std::string()};
      break;
    }
  }
  return frame;
}

std::string alpaca_error_frame_text(const AlpacaStreamError& error) {
  return fmt::format("alpaca error frame code={} msg={}", error.code, error.msg);
}

}  // namespace dk
