/*
 * Finds the login's account number once per session key and reuses it for the positions, balances
 * and live-orders requests, each built under /accounts/{number}. The number is cached in a
 * per-context AccountSlot whose mutex is released before any request. A freshly fetched number is
 * stored only if the session key is still the same when the reply arrives. Every fetch returns the
 * first failure it meets unchanged.
 */
#include "tastytrade/account.hpp"

#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <utility>

#include "core/log.hpp"
#include "tastytrade/rest_client.hpp"
#include "tastytrade/session.hpp"
#include "tastytrade/text.hpp"

namespace dk {
namespace {

// The account number with the session it was found under; the lock is never held across a request.
struct AccountSlot {
  std::mutex mutex;
  // The session key is stored next to the number, so a lookup under a different key misses and
  // asks the broker again.
  std::optional<std::pair<TastySessionKey, std::string>> held;
};

}  // namespace

// rest is appended as given, so it must begin with "/" to form its own segment. For example, rest
// "/positions" gives "/accounts/{segment}/positions".
std::string tasty_account_path(const std::string& number, std::string_view rest) {
  return fmt::format("/accounts/{}{}", tasty_path_segment(number), rest);
}

Task<Result<std::string>> tasty_account_number(Context& ctx) {
  AccountSlot& slot = ctx.slot<AccountSlot>();
  // The key is awaited before the lock is taken, because the lock is never held across an await.
  const TastySessionKey key = co_await tasty_current_session(ctx);
  {
    std::lock_guard lock(slot.mutex);
    // This is a cache hit only when the stored key equals the current key. Any other case falls
    // through to the request.
    if (slot.held && slot.held->first == key) co_return slot.held->second;
  }
  Result<json::Value> reply = co_await tasty_get(ctx, "/customers/me/accounts");
  if (!reply) co_return fail(std::move(reply).error());
  // An empty result is reported as a failure, not as an empty number.
  std::optional<std::string> number = tasty_read_account_number(*reply);
  if (!number) co_return fail("no tastytrade account on this login");
  log::info(kTastyLog, "account discovered: {}", *number);
  // A sign-in or environment change during the request: the answer belongs to neither side for sure.
  if (tasty_session_key(ctx) == key) {
    std::lock_guard lock(slot.mutex);
    slot.held.emplace(key, *number);
  }
  co_return std::move(*number);
}

Task<Result<std::vector<TastyHolding>>> tasty_fetch_holdings(Context& ctx) {
  Result<std::string> account = co_await tasty_account_number(ctx);
  if (!account) co_return fail(std::move(account).error());
  Result<json::Value> reply = co_await tasty_get(ctx, tasty_account_path(*account, "/positions"));
  if (!reply) co_return fail(std::move(reply).error());
  co_return tasty_read_holdings(*reply);
}

Task<Result<std::vector<TastyPosition>>> tasty_fetch_positions(Context& ctx) {
  Result<std::vector<TastyHolding>> holdings = co_await tasty_fetch_holdings(ctx);
  if (!holdings) co_return fail(std::move(holdings).error());
  std::vector<TastyPosition> out;
  out.reserve(holdings->size());
  // Each position is moved out of its holding, keeping the broker's order. The holdings are not
  // used afterwards.
  for (TastyHolding& h : *holdings) out.push_back(std::move(h.position));
  co_return out;
}

Task<Result<TastyAccount>> tasty_account(Context& ctx) {
  Result<std::string> account = co_await tasty_account_number(ctx);
  if (!account) co_return fail(std::move(account).error());
  Result<json::Value> reply = co_await tasty_get(ctx, tasty_account_path(*account, "/balances"));
  if (!reply) co_return fail(std::move(reply).error());
  co_return tasty_read_balances(*reply, std::move(*account));
}

Task<Result<std::vector<TastyOrder>>> tasty_orders(Context& ctx) {
  Result<std::string> account = co_await tasty_account_number(ctx);
  if (!account) co_return fail(std::move(account).error());
  Result<json::Value> reply = co_await tasty_get(ctx, tasty_account_path(*account, "/orders/live"));
  if (!reply) co_return fail(std::move(reply).error());
  co_return tasty_read_orders(*reply);
}

}  // namespace dk
