#pragma once
// What the Coinbase commands read from the brokerage interface's replies and what they send: the account and
// open-order lists (with the cursor of the next page), the order and cancel bodies and verdicts, the product of a
// chart symbol, and a refused request's own message. No runtime here, so the fuzz target builds it alone.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/broker.hpp"
#include "records/json_value.hpp"

namespace dk {

// The cursor of the next page when the reply says there is one ("has_next" true and a non-empty "cursor").
std::optional<std::string> coinbase_next_cursor(const json::Value& reply);

// Adds one page's "accounts" to the account: USD balances to usd (whatever their sign), every other positive
// balance as a holding, in reply order. A balance is "/available_balance/value", a number or a decimal text.
void coinbase_add_accounts(CoinbaseAccount& account, const json::Value& reply);

// One open order: a GTC or GTD limit or a market IOC order with texts for id, product and side; none otherwise.
std::optional<CoinbaseOrder> coinbase_parse_order(const json::Value& order);
// The rows of one page's "orders", in order, leaving out what coinbase_parse_order refuses.
void coinbase_add_orders(std::vector<CoinbaseOrder>& rows, const json::Value& reply);

// "PF_" + base + "USD" and a plain base name the base's "-USD" product ("XBT" is "BTC"); case is kept.
std::string coinbase_product_id(std::string_view symbol);

// The order request: keys sorted, the quantity and price as number texts; a market order when limit_price is none.
std::string coinbase_order_body(std::string_view client_order_id, std::string_view product, bool sell, double qty,
                                std::optional<double> limit_price);
// {"order_ids":[id]}
std::string coinbase_cancel_body(std::string_view id);

// None when the order reply says "success": true. "success": false gives "/error_response/message" when it is a
// text (even an empty one), else "Coinbase rejected the order"; a reply that says neither (no "success", or not a
// boolean) gives a text that the outcome is unknown and to check the open orders before placing it again.
std::optional<std::string> coinbase_order_refusal(const json::Value& reply);
// None when "/results/0/success" is true; else "/results/0/failure_reason" when it is a text, else "cancel failed".
std::optional<std::string> coinbase_cancel_refusal(const json::Value& reply);

// A refused request's own message: "message" at the top, or only when that key is absent
// "/error_response/message"; none unless the value found is a text.
std::optional<std::string> coinbase_error_message(const json::Value& reply);

}  // namespace dk
