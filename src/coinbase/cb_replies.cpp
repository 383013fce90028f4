/*
 * Reads the brokerage replies into account and order rows and builds the order and cancel bodies,
 * passing over missing or mistyped fields instead of failing. Private helpers walk keys and return
 * null on any absent or wrong-typed step, and amount turns numbers or numeric texts into doubles.
 * The public readers build on them, skipping entries they cannot read and falling back to fixed
 * texts where the reply says too little.
 */
#include "coinbase/cb_replies.hpp"

#include <initializer_list>
#include <utility>

#include "core/text.hpp"
#include "records/number_or_text.hpp"

namespace dk {
namespace {

// An order reply that neither confirms nor refuses: the order may stand, and calling it refused would invite the
// trader to place it a second time.
constexpr std::string_view kOrderOutcomeUnknown =
    "Coinbase did not say whether the order was placed; check the open orders before placing it again";

// Follows the keys one level at a time; any missing key gives null, and an empty path gives
// `value` itself.
const json::Value* at(const json::Value& value, std::initializer_list<std::string_view> path) {
  const json::Value* v = &value;
  for (std::string_view key : path) {
    v = v->find(key);
    if (v == nullptr) return nullptr;
  }
  return v;
}

const json::Value* element(const json::Value& value, std::string_view key, std::size_t index) {
  const json::Value* array = value.find(key);
  // Null also when the key holds no array or the array is too short, so index 0 of an empty array
  // is null.
  if (array == nullptr || array->kind() != json::Kind::Array || array->as_array().size() <= index) return nullptr;
  return &array->as_array()[index];
}

const std::string* text_at(const json::Value* v) {
  return v != nullptr && v->kind() == json::Kind::String ? &v->as_string() : nullptr;
}

// A number, or a text read as one (0 when it is not one); none for anything else.
std::optional<double> amount(const json::Value* v) {
  if (v == nullptr) return std::nullopt;
  if (v->kind() == json::Kind::Number) return v->as_number().as_f64();
  // A text that does not read as a number counts as 0: "12.5" gives 12.5, "abc" gives 0.
  if (v->kind() == json::Kind::String) return number_from_text(v->as_string()).value_or(0.0);
  return std::nullopt;
}

const json::Value::Array* array_member(const json::Value& reply, std::string_view key) {
  const json::Value* v = reply.find(key);
  return v != nullptr && v->kind() == json::Kind::Array ? &v->as_array() : nullptr;
}

}  // namespace

std::optional<std::string> coinbase_next_cursor(const json::Value& reply) {
  const json::Value* more = reply.find("has_next");
  // Only a real boolean true continues; a "true" text or a missing key ends the walk.
  if (more == nullptr || more->kind() != json::Kind::Bool || !more->as_bool()) return std::nullopt;
  const std::string* cursor = text_at(reply.find("cursor"));
  if (cursor == nullptr || cursor->empty()) return std::nullopt;
  return *cursor;
}

void coinbase_add_accounts(CoinbaseAccount& account, const json::Value& reply) {
  const json::Value::Array* accounts = array_member(reply, "accounts");
  if (accounts == nullptr) return;
  for (const json::Value& entry : *accounts) {
    const std::string* currency = text_at(entry.find("currency"));
    std::optional<double> value = amount(at(entry, {"available_balance", "value"}));
    // An entry without a readable balance is skipped whatever its currency.
    if (!value) continue;
    // USD balances are summed, so several USD accounts add up and a zero or negative one still
    // counts; other currencies need a positive balance, and a missing currency becomes an empty
    // name.
    if (currency != nullptr && *currency == "USD") {
      account.usd += *value;
    } else if (*value > 0) {
      account.holdings.push_back({currency != nullptr ? *currency : std::string(), *value});
    }
  }
}

std::optional<CoinbaseOrder> coinbase_parse_order(const json::Value& order) {
  const json::Value* config = order.find("order_configuration");
  if (config == nullptr) return std::nullopt;
  const json::Value* kind = nullptr;
  bool limit = true;
  // The GTC key is tried before the GTD one; both give a limit order, and market IOC is tried only
  // when neither is there.
  for (std::string_view name : {"limit_limit_gtc", "limit_limit_gtd"}) {
    if (kind == nullptr) kind = config->find(name);
  }
  if (kind == nullptr) {
    kind = config->find("market_market_ioc");
    limit = false;
  }
  if (kind == nullptr) return std::nullopt;
  const std::string* id = text_at(order.find("order_id"));
  const std::string* product = text_at(order.find("product_id"));
  const std::string* side = text_at(order.find("side"));
  if (id == nullptr || product == nullptr || side == nullptr) return std::nullopt;
  // The side is lower-cased, "BUY" becoming "buy"; a missing or unreadable base_size becomes 0, as
  // does an unreadable limit price below.
  CoinbaseOrder row{*id, *product, ascii_lowercase(*side), amount(kind->find("base_size")).value_or(0.0), std::nullopt};
  if (limit) row.limit_price = amount(kind->find("limit_price")).value_or(0.0);
  return row;
}

void coinbase_add_orders(std::vector<CoinbaseOrder>& rows, const json::Value& reply) {
  const json::Value::Array* orders = array_member(reply, "orders");
  if (orders == nullptr) return;
  for (const json::Value& order : *orders) {
    if (std::optional<CoinbaseOrder> row = coinbase_parse_order(order)) rows.push_back(std::move(*row));
  }
}

std::string coinbase_product_id(std::string_view symbol) {
  std::string_view base = symbol;
  // Strips "PF_" and the trailing "USD": "PF_ETHUSD" gives "ETH", and "PF_XBTUSD" gives "XBT",
  // which then becomes "BTC"; anything else is used whole, so "ETH" gives "ETH-USD".
  if (symbol.size() >= 6 && symbol.starts_with("PF_") && symbol.ends_with("USD")) {
    base = symbol.substr(3, symbol.size() - 6);
  }
  if (base == "XBT") base = "BTC";
  return std::string(base) + "-USD";
}

std::string coinbase_order_body(std::string_view client_order_id, std::string_view product, bool sell, double qty,
                                std::optional<double> limit_price) {
  // The limit price appears only in the limit variant, and both amounts go as number texts rather
  // than JSON numbers.
  json::Value kind = limit_price ? json::Value::object({{"base_size", number_text(qty)},
                                                         {"limit_price", number_text(*limit_price)}})
                                 : json::Value::object({{"base_size", number_text(qty)}});
  json::Value config =
      json::Value::object({{limit_price ? "limit_limit_gtc" : "market_market_ioc", std::move(kind)}});
  // Keys are written in alphabetical order, and the side is upper-case "SELL" or "BUY".
  return json::Value::object({{"client_order_id", std::string(client_order_id)},
                              {"order_configuration", std::move(config)},
                              {"product_id", std::string(product)},
                              {"side", sell ? "SELL" : "BUY"}})
      .dump();
}

std::string coinbase_cancel_body(std::string_view id) {
  return json::Value::object({{"order_ids", json::Value::Array{std::string(id)}}}).dump();
}

std::optional<std::string> coinbase_order_refusal(const json::Value& reply) {
  const json::Value* success = reply.find("success");
  // A missing or non-boolean "success" gives the unknown-outcome text, not a rejection.
  if (success == nullptr || success->kind() != json::Kind::Bool) return std::string(kOrderOutcomeUnknown);
  if (success->as_bool()) return std::nullopt;
  if (const std::string* message = text_at(at(reply, {"error_response", "message"}))) return *message;
  return std::string("Coinbase rejected the order");
}

std::optional<std::string> coinbase_cancel_refusal(const json::Value& reply) {
  // Only the first result is read, matching the one-id body that coinbase_cancel_body builds; no
  // results at all gives "cancel failed".
  const json::Value* first = element(reply, "results", 0);
  if (first != nullptr) {
    const json::Value* success = first->find("success");
    if (success != nullptr && success->kind() == json::Kind::Bool && success->as_bool()) return std::nullopt;
    // A false or missing success with a text failure_reason returns that reason.
    if (const std::string* reason = text_at(first->find("failure_reason"))) return *reason;
  }
  return std::string("cancel failed");
}

std::optional<std::string> coinbase_error_message(const json::Value& reply) {
  const json::Value* found = reply.find("message");
  // The nested message is looked for only when the top key is absent: a top "message" of 5 gives
  // none even if error_response holds a text.
  if (found == nullptr) found = at(reply, {"error_response", "message"});
  if (const std::string* text = text_at(found)) return *text;
  return std::nullopt;
}

}  // namespace dk
