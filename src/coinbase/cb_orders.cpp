/*
 * Carries out the Coinbase order commands: the open-order list is read through coinbase_pages and
 * parsed page by page, a placement is checked, given a fresh client order id and posted, and a
 * cancel is posted as a batch of one. Each reply is judged by the cb_replies helpers, so a
 * transport error and a refusal both come back as a failed Result with text.
 */
#include "coinbase/cb_orders.hpp"

#include <sys/random.h>

#include <cerrno>
#include <utility>

#include "brokers/order_args.hpp"
#include "coinbase/cb_client.hpp"
#include "coinbase/cb_options.hpp"
#include "coinbase/cb_pages.hpp"
#include "coinbase/cb_replies.hpp"
#include "core/os_error.hpp"

namespace dk {
namespace {

// Fills all `size` bytes, since getrandom may return fewer than asked; an interrupted call is
// retried and any other error ends with the system's text.
Result<void> os_random_bytes(unsigned char* out, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t n = ::getrandom(out + filled, size - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("random source: " + os_error_text(errno));
    }
    filled += static_cast<std::size_t>(n);
  }
  return {};
}

// The shared check, except that a limit order without any price keeps its own text.
Result<void> check_order(const std::string& side, const std::string& order_type, double qty,
                         std::optional<double> limit_price) {
  Result<void> checked = validate_order_args(side, order_type, qty, limit_price);
  // Only when no price was given is the shared "invalid limit price" text replaced; a price that
  // was given but is bad keeps the shared text.
  if (!checked && order_type == "limit" && !limit_price && checked.error() == "invalid limit price") {
    return fail("limit order without a price");
  }
  return checked;
}

}  // namespace

Result<std::string> coinbase_client_order_id(Context& ctx) {
  const CoinbaseOptions options = coinbase_options(ctx);
  unsigned char bytes[16];
  // A random source set in the options, as tests do, is used instead of the system's.
  Result<void> filled = options.random_bytes ? options.random_bytes(bytes, sizeof bytes)
                                             : os_random_bytes(bytes, sizeof bytes);
  if (!filled) return fail(std::move(filled).error());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(32);
  // Each byte becomes two digits, high nibble first: 0xa3 gives "a3", so 16 bytes make 32
  // characters.
  for (unsigned char b : bytes) {
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 0xf]);
  }
  return id;
}

Task<Result<std::vector<CoinbaseOrder>>> cb_orders(Context& ctx) {
  std::vector<CoinbaseOrder> rows;
  Result<void> read = co_await coinbase_pages(ctx, "/orders/historical/batch?order_status=OPEN",
                                              [&](const json::Value& reply) { coinbase_add_orders(rows, reply); });
  // An error on any page drops the rows already gathered from earlier pages.
  if (!read) co_return fail(std::move(read).error());
  co_return rows;
}

Task<Result<void>> cb_place_order(Context& ctx, std::string symbol, std::string side, double qty,
                                  std::string order_type, std::optional<double> limit_price) {
  // The check runs before an id is drawn or anything is sent.
  if (Result<void> checked = check_order(side, order_type, qty, limit_price); !checked) co_return checked;
  Result<std::string> id = coinbase_client_order_id(ctx);
  if (!id) co_return fail(std::move(id).error());
  // A market order never sends a limit price, even when one was passed, so coinbase_order_body
  // builds the market IOC body.
  const bool market = order_type == "market";
  std::string body = coinbase_order_body(*id, coinbase_product_id(symbol), side == "sell", qty,
                                         market ? std::nullopt : limit_price);
  Result<json::Value> reply = co_await coinbase_post(ctx, "/orders", std::move(body));
  if (!reply) co_return fail(std::move(reply).error());
  // Even a delivered reply counts as placed only when coinbase_order_refusal finds "success" true.
  if (std::optional<std::string> refused = coinbase_order_refusal(*reply)) co_return fail(std::move(*refused));
  co_return Result<void>{};
}

Task<Result<void>> cb_cancel_order(Context& ctx, std::string id) {
  // The id is sent as given, without any check.
  Result<json::Value> reply = co_await coinbase_post(ctx, "/orders/batch_cancel", coinbase_cancel_body(id));
  if (!reply) co_return fail(std::move(reply).error());
  if (std::optional<std::string> refused = coinbase_cancel_refusal(*reply)) co_return fail(std::move(*refused));
  co_return Result<void>{};
}

}  // namespace dk
