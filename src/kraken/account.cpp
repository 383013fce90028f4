/*
 * Reads the Kraken Futures margin summary, open positions and open orders. Each comes from one
 * signed GET without parameters through kraken_futures_request, and the decoded JSON goes to the
 * matching reader in replies. A transport, signing or Kraken error is passed on unchanged; only a
 * successful reply is parsed.
 */
#include "kraken/account.hpp"

#include <utility>

#include "kraken/futures_client.hpp"
#include "kraken/replies.hpp"

namespace dk {

Task<Result<KrakenAccount>> kraken_account(Context& ctx) {
  Result<json::Value> reply = co_await kraken_futures_request(ctx, KrakenMethod::Get, "accounts", KrakenParams{});
  if (!reply) co_return fail(std::move(reply).error());
  co_return kraken_account_from(*reply);
}

Task<Result<std::vector<KrakenPosition>>> kraken_read_open_positions(Context& ctx) {
  Result<json::Value> reply = co_await kraken_futures_request(ctx, KrakenMethod::Get, "openpositions", KrakenParams{});
  if (!reply) co_return fail(std::move(reply).error());
  co_return kraken_positions_from(*reply);
}

// Signing with the passed copy lets a caller use the same credentials for this read and for a
// later order, without loading them again.
Task<Result<std::vector<KrakenPosition>>> kraken_read_open_positions(Context& ctx, KrakenStore creds) {
  Result<json::Value> reply =
      co_await kraken_futures_request(ctx, std::move(creds), KrakenMethod::Get, "openpositions", KrakenParams{});
  if (!reply) co_return fail(std::move(reply).error());
  co_return kraken_positions_from(*reply);
}

Task<Result<std::vector<KrakenPosition>>> kraken_positions(Context& ctx) {
  co_return co_await kraken_read_open_positions(ctx);
}

Task<Result<std::vector<BrokerOrder>>> kraken_orders(Context& ctx) {
  Result<json::Value> reply = co_await kraken_futures_request(ctx, KrakenMethod::Get, "openorders", KrakenParams{});
  if (!reply) co_return fail(std::move(reply).error());
  co_return kraken_orders_from(*reply);
}

}  // namespace dk
