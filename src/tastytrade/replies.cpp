/*
 * Turns parsed broker replies into records by walking them with tasty_at and a few type-checked
 * lookups. text_at and items_of give nullptr for a missing or wrongly typed value, while number_at
 * and strict_number read numbers that may arrive as text. Each public reader skips or zeroes what
 * those helpers reject instead of failing. The list readers take "/data/items" through items_of
 * and pass each item to a single-item parser, so the output keeps the broker's order minus the
 * unreadable items. tasty_read_chain builds expirations from tasty_chain_strikes and whole_days.
 */
#include "tastytrade/replies.hpp"

#include <cmath>
#include <limits>

#include "records/number_or_text.hpp"
#include "tastytrade/text.hpp"

namespace dk {
namespace {

// The pointer points into v and lives only as long as v; it is nullptr when the key is absent or
// holds anything but a string, so a numeric value is never taken as text.
const std::string* text_at(const json::Value& v, std::string_view key) {
  const json::Value* found = v.find(key);
  return found != nullptr && found->kind() == json::Kind::String ? &found->as_string() : nullptr;
}

// An empty array still comes back as non-null, so callers that need an item also test for
// emptiness.
const json::Value::Array* items_of(const json::Value& reply) {
  const json::Value* items = tasty_at(reply, "/data/items");
  return items != nullptr && items->kind() == json::Kind::Array ? &items->as_array() : nullptr;
}

// Unlike strict_number this gives a plain double, so a missing or unreadable value cannot be told
// apart from a real 0; tasty_parse_holding relies on that to drop both.
double number_at(const json::Value& v, std::string_view key) { return json_number_or_text(v.find(key)); }

// A JSON number of any kind, or a text that spells one; nothing otherwise.
std::optional<double> strict_number(const json::Value* v) {
  if (v == nullptr) return std::nullopt;
  if (v->kind() == json::Kind::Number) return v->as_number().as_f64();
  // Which texts count as a number is left to number_from_text; when it finds none, the empty
  // result passes straight through instead of becoming 0.
  if (v->kind() == json::Kind::String) return number_from_text(v->as_string());
  return std::nullopt;
}

// Only a JSON integer counts: a float, a text or any other kind reads as 0 rather than being
// rounded or parsed.
std::int64_t whole_days(const json::Value* v) {
  if (v == nullptr || v->kind() != json::Kind::Number) return 0;
  const json::Number& n = v->as_number();
  if (n.type == json::Number::Type::Int) return n.i;
  // An unsigned value above the int64 maximum would turn negative if cast, so it reads as 0
  // instead.
  if (n.type == json::Number::Type::UInt && n.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(n.u);
  }
  return 0;
}

}  // namespace

// Each loop consumes one reference token: it cuts the text up to the next "/", unescapes it, then
// looks it up by key in an object or by index in an array; any other kind, or a missing step, ends
// the walk with nullptr.
const json::Value* tasty_at(const json::Value& root, std::string_view pointer) {
  const json::Value* at = &root;
  while (!pointer.empty()) {
    // A non-empty pointer must start with "/", so "data/items" gives nullptr rather than being
    // read from the root.
    if (pointer.front() != '/') return nullptr;
    pointer.remove_prefix(1);
    const std::size_t end = pointer.find('/');
    const std::string_view raw = pointer.substr(0, end);
    // The rest keeps its leading "/" for the next loop, and becomes empty when no "/" follows:
    // "/data/items" yields token "data" with rest "/items", then token "items" with rest "".
    pointer = end == std::string_view::npos ? std::string_view() : pointer.substr(end);
    std::string token;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      // Escapes are decoded left to right in one pass, so "~01" becomes "~1", not "/"; a lone "~"
      // or "~2" is kept unchanged.
      if (raw[i] == '~' && i + 1 < raw.size() && (raw[i + 1] == '0' || raw[i + 1] == '1')) {
        token.push_back(raw[i + 1] == '0' ? '~' : '/');
        ++i;
      } else {
        token.push_back(raw[i]);
      }
    }
    if (at->kind() == json::Kind::Object) {
      at = at->find(token);
    } else if (at->kind() == json::Kind::Array) {
      // Decimal digits without a leading zero (except "0" itself).
      if (token.empty() || token.size() > 18 || (token.size() > 1 && token[0] == '0')) return nullptr;
      std::size_t index = 0;
      for (char c : token) {
        if (c < '0' || c > '9') return nullptr;
        index = index * 10 + static_cast<std::size_t>(c - '0');
      }
      // An index past the end gives nullptr rather than reading outside the array.
      if (index >= at->as_array().size()) return nullptr;
      at = &at->as_array()[index];
    } else {
      return nullptr;
    }
    // find returns nullptr for a missing key; this check stops the walk there.
    if (at == nullptr) return nullptr;
  }
  return at;
}

std::optional<TastyHolding> tasty_parse_holding(const json::Value& item) {
  const double quantity = number_at(item, "quantity");
  // The quantity is checked first, so an item with quantity 0 or an unreadable one is dropped even
  // when its symbol is fine.
  if (quantity == 0) return std::nullopt;
  const std::string* direction = text_at(item, "quantity-direction");
  // Only the exact text "Short" negates: quantity 5 with "Short" gives -5, while "Long", "short"
  // or no direction gives 5.
  const bool is_short = direction != nullptr && *direction == "Short";
  const std::string* symbol = text_at(item, "symbol");
  if (symbol == nullptr) return std::nullopt;
  TastyHolding holding;
  holding.position.symbol = *symbol;
  holding.position.qty = is_short ? -quantity : quantity;
  // A missing average price reads as 0 through number_at and does not drop the holding.
  holding.position.avg = number_at(item, "average-open-price");
  // A non-text instrument type leaves instrument_type empty; the holding is still returned.
  if (const std::string* type = text_at(item, "instrument-type")) holding.instrument_type = *type;
  return holding;
}

// Applies the same rules as tasty_parse_holding and then discards the instrument type.
std::optional<TastyPosition> tasty_parse_position(const json::Value& item) {
  auto holding = tasty_parse_holding(item);
  if (!holding) return std::nullopt;
  return std::move(holding->position);
}

// A reply without an array at "/data/items" gives an empty list, the same as a list with no
// readable items.
std::vector<TastyHolding> tasty_read_holdings(const json::Value& reply) {
  std::vector<TastyHolding> out;
  if (const json::Value::Array* items = items_of(reply)) {
    for (const json::Value& item : *items) {
      if (auto holding = tasty_parse_holding(item)) out.push_back(std::move(*holding));
    }
  }
  return out;
}

std::optional<TastyOrder> tasty_parse_order(const json::Value& item) {
  const std::string* status = text_at(item, "status");
  // A status that is missing, not text, or any other text drops the item before the legs are
  // looked at.
  if (status == nullptr ||
      (*status != "Live" && *status != "Routed" && *status != "Received" && *status != "Contingent")) {
    return std::nullopt;
  }
  // Only the first leg is read, so an order with several legs is represented by that leg's symbol,
  // side and quantity.
  const json::Value* leg = tasty_at(item, "/legs/0");
  if (leg == nullptr) return std::nullopt;
  TastyOrder order;
  // The id is taken through tasty_id_text and never causes the order to be dropped.
  order.id = tasty_id_text(item.find("id"));
  const std::string* symbol = text_at(*leg, "symbol");
  if (symbol == nullptr) return std::nullopt;
  order.symbol = *symbol;
  const std::string* action = text_at(*leg, "action");
  // Any action starting with "Buy" is a buy; every other action, or none, counts as a sell.
  order.side = action != nullptr && action->starts_with("Buy") ? "buy" : "sell";
  const double remaining = number_at(*leg, "remaining-quantity");
  // A remaining quantity of 0 or less falls back to the leg's full quantity: remaining 0 with
  // quantity 10 gives 10, and remaining 4 gives 4.
  order.qty = remaining > 0 ? remaining : number_at(*leg, "quantity");
  const std::string* type = text_at(item, "order-type");
  // A missing or non-text order type is taken as "Limit".
  order.order_type = type != nullptr ? *type : "Limit";
  if (const json::Value* price = item.find("price")) {
    // A price of 0 or less, as well as one that reads as 0, leaves limit_price unset; the stop
    // trigger below follows the same rule.
    if (const double p = json_number_or_text(price); p > 0) order.limit_price = p;
  }
  if (const json::Value* trigger = item.find("stop-trigger")) {
    if (const double p = json_number_or_text(trigger); p > 0) order.stop_price = p;
  }
  // A string id is kept as it is and a numeric one is kept as its JSON text; any other kind leaves
  // complex_id unset.
  if (const json::Value* complex = item.find("complex-order-id")) {
    if (complex->kind() == json::Kind::String) {
      order.complex_id = complex->as_string();
    } else if (complex->kind() == json::Kind::Number) {
      order.complex_id = complex->dump();
    }
  }
  return order;
}

std::vector<TastyOrder> tasty_read_orders(const json::Value& reply) {
  std::vector<TastyOrder> out;
  if (const json::Value::Array* items = items_of(reply)) {
    for (const json::Value& item : *items) {
      if (auto order = tasty_parse_order(item)) out.push_back(std::move(*order));
    }
  }
  return out;
}

std::optional<std::string> tasty_read_account_number(const json::Value& reply) {
  // Only the first account item is read; an empty list, a missing path, a non-text number or an
  // empty text all give nothing.
  const json::Value* number = tasty_at(reply, "/data/items/0/account/account-number");
  if (number == nullptr || number->kind() != json::Kind::String || number->as_string().empty()) return std::nullopt;
  return number->as_string();
}

TastyAccount tasty_read_balances(const json::Value& reply, std::string account) {
  TastyAccount out;
  // The account is set before the "/data" check, so a reply without an object there still returns
  // a record naming the account, with every amount left at its default.
  out.account = std::move(account);
  const json::Value* data = tasty_at(reply, "/data");
  if (data == nullptr || !data->is_object()) return out;
  out.equity = number_at(*data, "net-liquidating-value");
  out.cash = number_at(*data, "cash-balance");
  out.buying_power = number_at(*data, "equity-buying-power");
  return out;
}

std::optional<TastyFutureContract> tasty_read_front_month(const json::Value& reply) {
  const json::Value::Array* items = items_of(reply);
  if (items == nullptr || items->empty()) return std::nullopt;
  // The first item is the fallback; only a JSON boolean true in "active-month" wins, so a text
  // "true" is passed over.
  const json::Value* chosen = &items->front();
  for (const json::Value& item : *items) {
    const json::Value* active = item.find("active-month");
    if (active != nullptr && active->kind() == json::Kind::Bool && active->as_bool()) {
      chosen = &item;
      break;
    }
  }
  const std::string* symbol = text_at(*chosen, "symbol");
  if (symbol == nullptr) return std::nullopt;
  const std::string* streamer = text_at(*chosen, "streamer-symbol");
  // The streamer symbol falls back to the order symbol when it is missing or not text.
  return TastyFutureContract{*symbol, streamer != nullptr ? *streamer : *symbol};
}

TastyCryptoTable tasty_read_crypto_table(const json::Value& reply) {
  TastyCryptoTable table;
  const json::Value::Array* items = items_of(reply);
  if (items == nullptr) return table;
  for (const json::Value& item : *items) {
    const std::string* symbol = text_at(item, "symbol");
    const std::string* streamer = text_at(item, "streamer-symbol");
    if (symbol == nullptr || streamer == nullptr) continue;
    // A missing or unreadable tick size becomes 0 here, and below it becomes 0.01, as do NaN,
    // infinity and negative values.
    const double tick = strict_number(item.find("tick-size")).value_or(0);
    table.insert_or_assign(*symbol, TastyCryptoInfo{*streamer, std::isfinite(tick) && tick > 0 ? tick : 0.01});
  }
  return table;
}

std::vector<OptionStrike> tasty_chain_strikes(const json::Value::Array& items) {
  std::vector<OptionStrike> out;
  for (const json::Value& item : items) {
    const std::optional<double> strike = strict_number(item.find("strike-price"));
    // A strike must be a finite number above 0, so "0", "-5" or a non-numeric text skips the row.
    if (!strike || !std::isfinite(*strike) || *strike <= 0) continue;
    const std::string* call = text_at(item, "call");
    const std::string* put = text_at(item, "put");
    if (call == nullptr || put == nullptr) continue;
    const std::string* call_streamer = text_at(item, "call-streamer-symbol");
    const std::string* put_streamer = text_at(item, "put-streamer-symbol");
    // Missing streamer symbols become empty texts; they do not drop the row.
    out.push_back(OptionStrike{*strike, *call, *put, call_streamer ? *call_streamer : std::string(),
                               put_streamer ? *put_streamer : std::string()});
  }
  return out;
}

std::vector<OptionExpiration> tasty_read_chain(const json::Value& reply) {
  std::vector<OptionExpiration> out;
  // Only the first chain item is read; any further items in the reply are ignored.
  const json::Value* chain = tasty_at(reply, "/data/items/0");
  if (chain == nullptr) return out;
  const json::Value* expirations = tasty_at(*chain, "/expirations");
  if (expirations == nullptr || expirations->kind() != json::Kind::Array) return out;
  for (const json::Value& expiration : expirations->as_array()) {
    const std::string* date = text_at(expiration, "expiration-date");
    if (date == nullptr || date->empty()) continue;
    const json::Value* strikes = expiration.find("strikes");
    if (strikes == nullptr || strikes->kind() != json::Kind::Array) continue;
    std::vector<OptionStrike> rows = tasty_chain_strikes(strikes->as_array());
    // An expiration whose strikes are all unreadable is left out, so every returned expiration has
    // at least one row.
    if (rows.empty()) continue;
    // Days to expiration read as 0 when absent or not an integer.
    out.push_back(OptionExpiration{*date, whole_days(expiration.find("days-to-expiration")), std::move(rows)});
  }
  return out;
}

TastyOrderVerdict tasty_read_order_verdict(const json::Value& reply) {
  TastyOrderVerdict verdict;
  const json::Value* status = tasty_at(reply, "/data/order/status");
  // Without a text status the verdict keeps the default "?" and carries no rejection.
  if (status == nullptr || status->kind() != json::Kind::String) return verdict;
  verdict.status = status->as_string();
  if (verdict.status == "Rejected") {
    const json::Value* reason = tasty_at(reply, "/data/order/reject-reason");
    const bool has_reason = reason != nullptr && reason->kind() == json::Kind::String && !reason->as_string().empty();
    // A missing or empty reason is replaced with the fixed text, so a rejected verdict always
    // carries a non-empty rejection.
    verdict.rejection = has_reason ? reason->as_string() : std::string("tastytrade rejected the order");
  }
  return verdict;
}

}  // namespace dk
