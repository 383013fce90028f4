#pragma once
// The account of the trading mode, its open positions, and one stock's quote from the market-data snapshot.
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/result.hpp"
#include "records/broker.hpp"
#include "runtime/task.hpp"

namespace dk {

Task<Result<AlpacaAccount>> alpaca_account(Context& ctx);
Task<Result<std::vector<AlpacaPosition>>> alpaca_positions(Context& ctx);
// "invalid symbol" before any request for "", "." and "..".
Task<Result<AlpacaQuote>> alpaca_quote(Context& ctx, std::string symbol);

}  // namespace dk
