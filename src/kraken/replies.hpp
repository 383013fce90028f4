#pragma once
// Kraken's replies as the Kraken commands read them: the signed futures interface's outcome (value or error text),
// the chart candles, the spot daily rows, the account, positions and open orders, and the order and cancel
// acknowledgements. No I/O and no runtime, so the fuzz targets build them alone.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "records/broker.hpp"
#include "records/json_value.hpp"
#include "records/market.hpp"
#include "records/market_replies.hpp"

namespace dk {

// `status_text` is the status as people read it ("404 Not Found", from net/http_status.hpp); the caller passes it
// in so that this file stays free of the network library.

// The error for a signed reply whose body is not JSON: "Kraken returned {status_text}." outside 2xx, else
// "Kraken sent an unreadable response.".
std::string kraken_response_error(int status, std::string_view status_text);

// A signed call's reply: Kraken's own "error" text when "result" is "error" (whatever the status; "Kraken rejected
// the request." when that text is missing or empty), "Kraken returned {status_text}." for any other status
// outside 2xx, else the parsed value. `body` is already valid UTF-8.
Result<json::Value> kraken_read_reply(int status, std::string_view status_text, std::string_view body);

// A decimal text as Kraken writes prices and sizes; 0.0 when it does not read as a number.
double kraken_decimal(std::string_view text);

// The chart candles: time in whole seconds (truncated), the figures read by kraken_decimal; none dropped.
std::vector<Candle> kraken_candles_from(const CandlesResp& reply);

// The completed daily bars of a spot OHLC reply: rows of the first array member of "result" (ascending key
// order, "last" skipped) dated before `today_start` (Unix seconds), with a positive close. Errors:
// "Kraken OHLC: {error}", "Kraken OHLC: no result", "Kraken OHLC: no candles".
Result<std::vector<Candle>> kraken_spot_daily_rows(const json::Value& reply, std::int64_t today_start);

// The "flex" account of an accounts reply; every field that is missing or of another kind takes its default.
KrakenAccount kraken_account_from(const json::Value& reply);
// "openPositions" / "openOrders" as the page's rows, in reply order; the reader's error for a wrong shape.
Result<std::vector<KrakenPosition>> kraken_positions_from(const json::Value& reply);
Result<std::vector<BrokerOrder>> kraken_orders_from(const json::Value& reply);

// The states of "sendStatus.status" in which Kraken took the order; any other word is a refusal.
bool kraken_order_accepted(std::string_view status);

// The order a "sendorder" reply acknowledges: id and status from "sendStatus" (an empty id and "placed" when
// absent or not texts), the size and limit price that were sent. A status that is not an accepted state fails with
// that word.
Result<BrokerOrder> kraken_order_ack(const json::Value& reply, double size, std::optional<double> limit_price);

// A "cancelorder" reply: a "cancelStatus.status" text other than "cancelled" fails with that word; an absent one
// passes.
Result<void> kraken_cancel_ack(const json::Value& reply);

}  // namespace dk
