#pragma once
// The account side: the signed-in login's account number (found once per environment and sign-in, then kept),
// its positions, balances and working orders.
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/result.hpp"
#include "records/tastytrade.hpp"
#include "runtime/task.hpp"
#include "tastytrade/replies.hpp"

namespace dk {

// The first account of the login, or "no tastytrade account on this login" / the request's text. Logs
// "account discovered: {}" when it asks the broker and gets one.
Task<Result<std::string>> tasty_account_number(Context& ctx);

// The account's positions of every instrument type, in the broker's order.
Task<Result<std::vector<TastyHolding>>> tasty_fetch_holdings(Context& ctx);
Task<Result<std::vector<TastyPosition>>> tasty_fetch_positions(Context& ctx);

// Command bodies.
Task<Result<TastyAccount>> tasty_account(Context& ctx);
Task<Result<std::vector<TastyOrder>>> tasty_orders(Context& ctx);

// "/accounts/{number}{rest}" with the number as one encoded segment.
std::string tasty_account_path(const std::string& number, std::string_view rest);

}  // namespace dk
