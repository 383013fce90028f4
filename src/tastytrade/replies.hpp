#pragma once
// Readers of the broker's REST replies: each takes the parsed reply (payload under "data", kebab-case keys, most
// amounts as texts) and gives records. None fails: what cannot be read is left out or read as 0, as each says.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "records/json_value.hpp"
#include "records/tastytrade.hpp"

namespace dk {

// RFC 6901: the value at the pointer ("" is the root; "~1" stands for "/", "~0" for "~"), or nullptr.
const json::Value* tasty_at(const json::Value& root, std::string_view pointer);

// A position with the broker's instrument type ("Equity", "Future", "Cryptocurrency", "Equity Option") when the
// item has one as text.
struct TastyHolding {
  TastyPosition position;
  std::optional<std::string> instrument_type;
};

// One item of the positions list; nothing for a zero or unreadable quantity or a symbol that is not text. The
// quantity is negated when "quantity-direction" is exactly "Short".
std::optional<TastyHolding> tasty_parse_holding(const json::Value& item);
std::optional<TastyPosition> tasty_parse_position(const json::Value& item);
// Every readable item of "/data/items", in the broker's order.
std::vector<TastyHolding> tasty_read_holdings(const json::Value& reply);

// One item of the working-orders list; nothing unless its status is "Live", "Routed", "Received" or "Contingent"
// and its first leg has a text symbol.
std::optional<TastyOrder> tasty_parse_order(const json::Value& item);
std::vector<TastyOrder> tasty_read_orders(const json::Value& reply);

// The first account's "account-number" when it is a non-empty text.
std::optional<std::string> tasty_read_account_number(const json::Value& reply);

// The balances under "/data"; missing amounts are 0.
TastyAccount tasty_read_balances(const json::Value& reply, std::string account);

// The contract that a futures product code trades in now.
struct TastyFutureContract {
  std::string symbol;           // for orders
  std::string streamer_symbol;  // for market data; the symbol when the broker gives none
};
// The first item with "active-month" true, else the first item; nothing without a text symbol.
std::optional<TastyFutureContract> tasty_read_front_month(const json::Value& reply);

struct TastyCryptoInfo {
  std::string streamer_symbol;
  double tick_size = 0.01;  // always finite and above 0
};
// Broker symbol ("BTC/USD") to its market-data symbol and tick size.
using TastyCryptoTable = std::unordered_map<std::string, TastyCryptoInfo>;
// Items without text "symbol" and "streamer-symbol" are left out; a later item replaces an earlier one of the same
// symbol; a tick size that is not a finite number above 0 becomes 0.01.
TastyCryptoTable tasty_read_crypto_table(const json::Value& reply);

// The readable rows of one expiration's strikes, in order: a finite strike above 0, text "call" and "put".
std::vector<OptionStrike> tasty_chain_strikes(const json::Value::Array& items);
// The expirations of the first chain item that have a date and at least one readable strike (empty: no chain).
std::vector<OptionExpiration> tasty_read_chain(const json::Value& reply);

// What a 2xx reply to an order says: the status text ("?" when none) and, for status "Rejected", the reason.
struct TastyOrderVerdict {
  std::string status = "?";
  std::optional<std::string> rejection;
};
TastyOrderVerdict tasty_read_order_verdict(const json::Value& reply);

}  // namespace dk
