/*
 * Walks every page of the account list, asking for up to 250 per page, and adds each page's
 * entries to one account. An error on any page discards what was collected.
 */
#include "coinbase/cb_account.hpp"

#include "coinbase/cb_pages.hpp"
#include "coinbase/cb_replies.hpp"

namespace dk {

Task<Result<CoinbaseAccount>> cb_account(Context& ctx) {
  CoinbaseAccount account;
  Result<void> read =
      co_await coinbase_pages(ctx, "/accounts?limit=250", [&](const json::Value& reply) { coinbase_add_accounts(account, reply); });
  if (!read) co_return fail(std::move(read).error());
  co_return account;
}

}  // namespace dk
