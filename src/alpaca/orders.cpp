/*
 * Reads the open orders and sends single-member DELETEs to cancel an order or close a position.
 * Each request uses the account of the current trading mode, taken from a fresh credential load.
 * The id and the symbol go through alpaca_path_segment before any credentials are read, so a
 * refused text never reaches the network. Both deletes share delete_member.
 */
#include "alpaca/orders.hpp"

#include <optional>
#include <utility>

#include "alpaca/creds.hpp"
#include "alpaca/replies.hpp"
#include "alpaca/rest_client.hpp"
#include "alpaca/text.hpp"
#include "records/broker_replies.hpp"

namespace dk {
namespace {

// DELETE of one member of a collection; the reply's body is not read.
Task<Result<void>> delete_member(Context& ctx, std::string_view collection, std::string segment) {
  Result<AlpacaAccountChoice> account = alpaca_choose_account(ctx, co_await alpaca_load_creds_async(ctx));
  if (!account) co_return fail(std::move(account).error());
  // E.g. collection "/v2/positions" and segment "AAPL" give <trading_base>/v2/positions/AAPL.
  const std::string url = account->trading_base + std::string(collection) + "/" + segment;
  Result<HttpResponse> reply = co_await alpaca_send(ctx, alpaca_request(ctx, "DELETE", url, account->pair));
  if (!reply) co_return fail(std::move(reply).error());
  Result<HttpResponse> checked = alpaca_check_response(std::move(*reply));
  if (!checked) co_return fail(std::move(checked).error());
  co_return Result<void>{};
}

}  // namespace

Task<Result<std::vector<AlpacaOrder>>> alpaca_orders(Context& ctx) {
  Result<AlpacaAccountChoice> account = alpaca_choose_account(ctx, co_await alpaca_load_creds_async(ctx));
  if (!account) co_return fail(std::move(account).error());
  // Only this one page is requested; no further pages are fetched.
  const std::string url = account->trading_base + "/v2/orders?status=open&limit=500";
  Result<std::string> body = co_await alpaca_get_json(ctx, url, account->pair);
  if (!body) co_return fail(std::move(body).error());
  Result<std::vector<AlpacaRawOrder>> raw = json_read_alpaca_orders(*body);
  // alpaca_get_json returns only the body, so a default HttpResponse supplies the decode error's
  // wording.
  if (!raw) co_return fail(HttpResponse{}.decode_error(raw.error()));
  std::vector<AlpacaOrder> rows;
  rows.reserve(raw->size());
  // Every row gets the same live flag, that of the account the list was read from.
  for (const AlpacaRawOrder& order : *raw) rows.push_back(alpaca_order_from(order, !account->paper));
  co_return rows;
}

Task<Result<void>> alpaca_cancel_order(Context& ctx, std::string id) {
  std::optional<std::string> segment = alpaca_path_segment(id);
  if (!segment) co_return fail("invalid order id");
  co_return co_await delete_member(ctx, "/v2/orders", std::move(*segment));
}

Task<Result<void>> alpaca_close_position(Context& ctx, std::string symbol) {
  std::optional<std::string> segment = alpaca_path_segment(symbol);
  if (!segment) co_return fail("invalid symbol");
  co_return co_await delete_member(ctx, "/v2/positions", std::move(*segment));
}

}  // namespace dk
