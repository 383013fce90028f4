/*
 * Checks, encodes and submits single orders and brackets to the running order session. Each
 * placing command loads the credentials, checks the quantity and side, and resolves the symbol to
 * a front-month contract. It then copies the session's handle, which holds the account ids and
 * trade routes, and encodes the request frame. rithmic_order_request then sends the frame over the
 * session's channel and waits for its one answer. Modify first reads the price type recorded for
 * the basket, so it only changes limits and stops this session has seen.
 */
#include "rithmic_link/order_entry.hpp"

#include <fmt/format.h>

#include <utility>
#include <variant>

#include "core/text.hpp"
#include "rithmic/codec.hpp"
#include "rithmic/order_messages.hpp"
#include "rithmic/requests.hpp"
#include "rithmic_link/account.hpp"
#include "rithmic_link/front_month.hpp"
#include "rithmic_link/state.hpp"
#include "runtime/blocking.hpp"
#include "runtime/select.hpp"
#include "runtime/timer.hpp"

namespace dk {
namespace {

// The price types this file sends and compares against; a basket recorded with any other type
// cannot be modified here.
constexpr std::int32_t kPriceLimit = 1;
constexpr std::int32_t kPriceMarket = 2;
constexpr std::int32_t kPriceStop = 4;

// The load runs through run_blocking rather than inline in the coroutine.
Task<std::optional<RithmicCreds>> load_creds(Context& ctx) {
  Context* c = &ctx;
  co_return co_await run_blocking([c] { return rithmic_load_creds(*c); });
}

rithmic::AccountIdentity identity(const RithmicOrderHandle& handle) {
  return {handle.account_id, handle.fcm_id, handle.ib_id};
}

// Reads the recorded price type under order_kinds_mu; nothing when this session has never seen the
// basket.
std::optional<std::int32_t> known_kind(Context& ctx, const std::string& basket_id) {
  RithmicState& state = rithmic_state(ctx);
  std::lock_guard lock(state.order_kinds_mu);
  const auto it = state.order_kinds.find(basket_id);
  if (it == state.order_kinds.end()) return std::nullopt;
  return it->second;
}

RithmicOrderRequest make_request(std::string frame, std::string description, std::int32_t reply_template,
                                 std::vector<std::int32_t> price_types) {
  RithmicOrderRequest request;
  request.frame = std::move(frame);
  request.description = std::move(description);
  request.reply_template = reply_template;
  request.price_types = std::move(price_types);
  return request;
}

}  // namespace

// Copies the handle while the mutex is held, so the caller keeps a consistent snapshot after the
// lock is released. Before the set-up has stored a handle, it fails with kRithmicNotReady.
Result<RithmicOrderHandle> rithmic_order_session_handle(Context& ctx) {
  RithmicState& state = rithmic_state(ctx);
  std::lock_guard lock(state.order_handle_mu);
  if (!state.order_handle) return fail(kRithmicNotReady);
  return *state.order_handle;
}

// An exact key lookup: the exchange name is not changed before the search.
std::optional<std::string> rithmic_trade_route_for(const RithmicOrderHandle& handle, std::string_view exchange) {
  const auto it = handle.routes.find(std::string(exchange));
  if (it == handle.routes.end()) return std::nullopt;
  return it->second;
}

Result<bool> rithmic_side_is_buy(std::string_view side) {
  const std::string lower = ascii_lowercase(side);
  if (lower == "buy") return true;
  if (lower == "sell") return false;
  // Any other text, the empty one included, fails with the side quoted.
  return fail(fmt::format("unknown side '{}'", side));
}

std::string rithmic_price_text(double price) { return number_text(price); }

std::string rithmic_option_text(std::optional<double> price) {
  if (!price) return "None";
  std::string text = rithmic_price_text(*price);
  // Text that already holds '.', 'e', 'E', 'n' or 'a' is kept, so only plain integers change:
  // 21550 becomes "21550.0", then "Some(21550.0)".
  if (text.find_first_of(".eEna") == std::string::npos) text += ".0";
  return fmt::format("Some({})", text);
}

Task<Result<std::string>> rithmic_order_request(Context& ctx, RithmicOrderRequest request) {
  const RithmicOptions options = rithmic_options(ctx);
  // The channel has room for one answer. The sender moves into the request, so the session holds
  // the only sending end, and a dropped request closes the receiver.
  auto reply = ChannelEnds<Result<std::string>>::make(1);
  request.reply = std::exchange(reply.sender, ChannelSender<Result<std::string>>());
  // The claim and the description are copied before the request moves, because the time-out path
  // below still needs both.
  std::shared_ptr<std::atomic<RithmicClaim>> claim = request.claim;
  const std::string description = request.description;
  RithmicOrderSender sender;
  {
    RithmicState& state = rithmic_state(ctx);
    // The lock only guards copying the sender; it is released before try_send and before the wait.
    std::lock_guard lock(state.order_request_mu);
    if (!state.order_request) co_return fail("the Rithmic order session is not running");
    sender = *state.order_request;
  }
  // If try_send refuses, the request is not queued at all, and this text is the answer.
  if (!sender.try_send(std::move(request))) co_return fail("the Rithmic order session went away");
  // The wait is order_confirm_wait, by default 20,000 ms, which is the "20s" the messages below
  // quote.
  auto got = co_await select(reply.receiver.recv(), deadline_in(options.order_confirm_wait));
  std::optional<Result<std::string>> answer;
  if (got.index() == 0) {
    answer = std::move(std::get<0>(got));
    // A closed channel with no value means the session dropped the request unanswered.
    if (!answer) co_return fail("the Rithmic order session dropped the request");
    co_return std::move(*answer);
  }
  // An answer that came with the time-out wins.
  if (std::optional<Result<std::string>> late = reply.receiver.try_recv()) co_return std::move(*late);
  // The claim picks between the two time-out texts. If it is still queued, swapping it to
  // withdrawn stops the session from ever sending the request, so nothing was placed. Otherwise
  // the session already took it, and the order may be live.
  RithmicClaim expected = RithmicClaim::queued;
  if (claim->compare_exchange_strong(expected, RithmicClaim::withdrawn)) {
    co_return fail(fmt::format("the {} was not sent within 20s -- it was NOT placed", description));
  }
  co_return fail(fmt::format("no confirmation for the {} within 20s -- check the account before retrying", description));
}

Task<Result<std::string>> rithmic_place_order(Context& ctx, std::string symbol, std::string side, std::int32_t qty,
                                              std::string order_type, std::optional<double> limit_price) {
  // Without stored credentials the command fails before anything else is checked.
  std::optional<RithmicCreds> creds = co_await load_creds(ctx);
  if (!creds) co_return fail(kRithmicConnectFirst);
  if (qty < 1) co_return fail("quantity must be positive");
  const Result<bool> buy = rithmic_side_is_buy(side);
  if (!buy) co_return fail(buy.error());
  // The symbol becomes a contract before the handle is read, so a session that stops being ready
  // meanwhile is still caught below.
  Result<std::string> contract = co_await rithmic_resolve_front_month(ctx, symbol, std::move(*creds));
  if (!contract) co_return fail(contract.error());
  Result<RithmicOrderHandle> handle = rithmic_order_session_handle(ctx);
  if (!handle) co_return fail(handle.error());
  const std::optional<std::string> route = rithmic_trade_route_for(*handle, kRithmicExchange);
  if (!route) co_return fail(fmt::format("no trade route for {}", kRithmicExchange));
  rithmic::OrderKind kind = rithmic::OrderKind::market;
  std::int32_t price_type = kPriceMarket;
  if (order_type == "market") {
    // Any given price is dropped, so a market order encodes 0 through value_or.
    limit_price.reset();
  } else if (order_type == "limit") {
    if (!limit_price) co_return fail("limit order without a price");
    kind = rithmic::OrderKind::limit;
    price_type = kPriceLimit;
  } else if (order_type == "stop") {
    // A stop order sends its trigger in the same limit_price argument.
    if (!limit_price) co_return fail("stop order without a trigger price");
    kind = rithmic::OrderKind::stop;
    price_type = kPriceStop;
  } else {
    co_return fail(fmt::format("unknown order type '{}'", order_type));
  }
  const rithmic::Side wire_side = *buy ? rithmic::Side::buy : rithmic::Side::sell;
  std::string frame = rithmic::encode(rithmic::new_order_request(identity(*handle), *contract, *route, wire_side, qty,
                                                                 kind, limit_price.value_or(0)));
  std::string description = fmt::format("{} {} {} ({})", side, qty, *contract, order_type);
  // One price type for the one basket that the reply should carry.
  std::vector<std::int32_t> price_types(1, price_type);
  RithmicOrderRequest request = make_request(std::move(frame), std::move(description),
                                             rithmic::ResponseOcoOrder::kNewOrderReply, std::move(price_types));
  co_return co_await rithmic_order_request(ctx, std::move(request));
}

Task<Result<std::string>> rithmic_modify_order(Context& ctx, std::string basket_id, std::string symbol,
                                               std::int32_t qty, double limit_price) {
  std::optional<RithmicCreds> creds = co_await load_creds(ctx);
  if (!creds) co_return fail(kRithmicConnectFirst);
  if (basket_id.empty()) co_return fail("modify needs the order's basket id");
  if (qty < 1) co_return fail("quantity must be positive");
  Result<std::string> contract = co_await rithmic_resolve_front_month(ctx, symbol, std::move(*creds));
  if (!contract) co_return fail(contract.error());
  Result<RithmicOrderHandle> handle = rithmic_order_session_handle(ctx);
  if (!handle) co_return fail(handle.error());
  const std::optional<std::int32_t> kind = known_kind(ctx, basket_id);
  // An unknown basket yields nullopt, which equals neither constant, so it is refused before any
  // frame is built.
  if (kind != kPriceLimit && kind != kPriceStop) {
    co_return fail(fmt::format(
        "cannot modify {}: not a limit or stop order this session has seen -- nothing was sent", basket_id));
  }
  rithmic::RequestModifyOrder modify =
      rithmic::modify_order_request(identity(*handle), *contract, basket_id, qty, limit_price);
  if (kind == kPriceStop) {
    // A stop stays a stop: its trigger moves, and it gets no limit price that could fill at once.
    modify.price.reset();
    modify.price_type = kPriceStop;
    // Example: modifying a stop to 21490 sends trigger 21490, no price, and the stop price type.
    modify.trigger_price = limit_price;
  }
  std::string frame = rithmic::encode(modify);
  std::string description =
      fmt::format("modify {} to {} {} @ {}", basket_id, qty, *contract, rithmic_price_text(limit_price));
  RithmicOrderRequest request = make_request(std::move(frame), std::move(description),
                                             rithmic::ResponseOcoOrder::kModifyOrderReply, std::vector<std::int32_t>());
  co_return co_await rithmic_order_request(ctx, std::move(request));
}

Task<Result<std::string>> rithmic_cancel_order(Context& ctx, std::string basket_id) {
  // Cancel needs neither credentials nor a contract, only the basket id and the session's handle.
  if (basket_id.empty()) co_return fail("cancel needs the order's basket id");
  Result<RithmicOrderHandle> handle = rithmic_order_session_handle(ctx);
  if (!handle) co_return fail(handle.error());
  std::string frame = rithmic::encode(rithmic::cancel_order_request(identity(*handle), basket_id));
  std::string description = fmt::format("cancel {}", basket_id);
  RithmicOrderRequest request = make_request(std::move(frame), std::move(description),
                                             rithmic::ResponseOcoOrder::kCancelOrderReply, std::vector<std::int32_t>());
  co_return co_await rithmic_order_request(ctx, std::move(request));
}

Task<Result<std::string>> rithmic_place_bracket(Context& ctx, std::string symbol, std::string side, std::int32_t qty,
                                                std::optional<double> take_profit, std::optional<double> stop_loss) {
  std::optional<RithmicCreds> creds = co_await load_creds(ctx);
  if (!creds) co_return fail(kRithmicConnectFirst);
  if (qty < 1) co_return fail("quantity must be positive");
  const Result<bool> buy = rithmic_side_is_buy(side);
  if (!buy) co_return fail(buy.error());
  // A bracket needs at least one leg.
  if (!take_profit && !stop_loss) co_return fail("a bracket needs a target, a stop, or both");
  Result<std::string> contract = co_await rithmic_resolve_front_month(ctx, symbol, std::move(*creds));
  if (!contract) co_return fail(contract.error());
  Result<RithmicOrderHandle> handle = rithmic_order_session_handle(ctx);
  if (!handle) co_return fail(handle.error());
  const std::optional<std::string> route = rithmic_trade_route_for(*handle, kRithmicExchange);
  if (!route) co_return fail(fmt::format("no trade route for {}", kRithmicExchange));
  const rithmic::Side wire_side = *buy ? rithmic::Side::buy : rithmic::Side::sell;
  std::optional<rithmic::RequestOcoOrder> oco =
      rithmic::bracket_request(identity(*handle), *contract, *route, wire_side, qty, take_profit, stop_loss);
  std::string frame = rithmic::encode(*oco);
  // The types are listed target first, then stop. The flow pairs them by position with the ids in
  // the reply. With both legs the list is [limit, stop]; with only a stop it is [stop].
  std::vector<std::int32_t> price_types;
  if (take_profit) price_types.push_back(kPriceLimit);
  if (stop_loss) price_types.push_back(kPriceStop);
  std::string description = fmt::format("bracket {} {} {} (tp {} / sl {})", side, qty, *contract,
                                        rithmic_option_text(take_profit), rithmic_option_text(stop_loss));
  RithmicOrderRequest request = make_request(std::move(frame), std::move(description),
                                             rithmic::ResponseOcoOrder::kOcoOrderReply, std::move(price_types));
  co_return co_await rithmic_order_request(ctx, std::move(request));
}

}  // namespace dk
