/*
 * Builds each outgoing request struct from a few arguments, filling in the protocol constants this
 * system always uses. Builders store only views into the request, so the caller's texts must live
 * until encoding. Order requests take the account from one AccountIdentity.
 */
#include "rithmic/requests.hpp"

#include <algorithm>

namespace dk::rithmic {
namespace {

// The update_action used by every subscribing request here: market data, depth by order and
// profit-and-loss.
constexpr std::int32_t kStartUpdates = 1;
constexpr std::uint32_t kTradesQuotesAndMore = 7;  // the three lowest update flags
constexpr std::int32_t kUserTypeTrader = 3;
constexpr std::int32_t kManual = 1;
// Price types: limit for limit orders, modifications and bracket targets; stop for stop orders and
// bracket stops.
constexpr std::int32_t kPriceLimit = 1;
constexpr std::int32_t kPriceMarket = 2;
constexpr std::int32_t kPriceStop = 4;
// Durations: day for market orders and both bracket legs; good-till-cancelled for limit and stop
// orders.
constexpr std::int32_t kDurationDay = 1;
constexpr std::int32_t kDurationGoodTillCancelled = 2;
constexpr std::int64_t kMaxReplayMinutes = 129600;  // 90 days

}  // namespace

RequestLogin login_request(std::string_view user, std::string_view password, std::string_view system_name,
                           Plant plant) {
  RequestLogin request;
  request.client_name = kClientName;
  request.login_password = password;
  request.user = user;
  request.client_version = kClientVersion;
  // Plant's explicit enum values are sent as they are, so renumbering the enum would change the
  // wire value.
  request.plant_kind = static_cast<std::int32_t>(plant);
  request.system_name = system_name;
  request.template_version = kTemplateVersion;
  return request;
}

RequestFrontMonthContract front_month_request(std::string_view product, std::string_view exchange) {
  RequestFrontMonthContract request;
  request.symbol = product;
  request.exchange = exchange;
  request.request_flag = false;  // sent as the value 0, not left out
  return request;
}

RequestMarketDataUpdate market_data_request(std::string_view contract, std::string_view exchange) {
  RequestMarketDataUpdate request;
  request.update_action = kStartUpdates;
  request.symbol = contract;
  request.exchange = exchange;
  request.update_mask = kTradesQuotesAndMore;
  return request;
}

RequestDepthByOrderUpdates depth_by_order_request(std::string_view contract, std::string_view exchange) {
  RequestDepthByOrderUpdates request;
  request.update_action = kStartUpdates;
  request.symbol = contract;
  request.exchange = exchange;
  return request;  // no depth_price: the whole book
}

RequestTimeBarReplay time_bar_replay_request(std::string_view contract, std::string_view exchange, BarType type,
                                             std::int64_t now_seconds, std::int64_t minutes) {
  // Clamps before multiplying by 60: minutes 0 gives a 60-second window, and 200000 gives 129600
  // minutes, that is 7776000 seconds.
  const std::int64_t span = std::clamp<std::int64_t>(minutes, 1, kMaxReplayMinutes) * 60;
  RequestTimeBarReplay request;
  request.symbol = contract;
  request.exchange = exchange;
  // period and both replay modes are fixed at 1 for every replay.
  request.period = 1;
  request.type = static_cast<std::int32_t>(type);
  request.replay_mode_a = 1;
  request.replay_mode_b = 1;
  // The protocol carries these times as 32-bit integers.
  request.window_start = static_cast<std::int32_t>(now_seconds - span);
  request.window_end = static_cast<std::int32_t>(now_seconds);
  return request;
}

RequestAccountList account_list_request(std::string_view fcm_id, std::string_view ib_id) {
  RequestAccountList request;
  request.fcm_id = fcm_id;
  request.ib_id = ib_id;
  request.user_type = kUserTypeTrader;
  return request;
}

RequestTradeRoutes trade_routes_request() {
  RequestTradeRoutes request;
  request.request_flag = false;
  return request;
}

RequestSubscribeForOrderUpdates order_updates_request(const AccountIdentity& account) {
  RequestSubscribeForOrderUpdates request;
  request.account_id = account.account_id;
  request.fcm_id = account.fcm_id;
  request.ib_id = account.ib_id;
  return request;
}

RequestNewOrder new_order_request(const AccountIdentity& account, std::string_view symbol, std::string_view route,
                                  Side side, std::int32_t quantity, OrderKind kind, double price) {
  RequestNewOrder request;
  request.symbol = symbol;
  // The exchange is always the fixed text "CME", whatever the contract; only the route varies.
  request.exchange = "CME";
  request.transaction_type = static_cast<std::int32_t>(side);
  request.quantity = quantity;
  // Each kind sets just its own price member: market sets neither price nor trigger_price, limit
  // only price, stop only trigger_price.
  switch (kind) {
    case OrderKind::market:
      request.duration = kDurationDay;
      request.price_type = kPriceMarket;
      break;
    case OrderKind::limit:
      request.price = price;
      request.duration = kDurationGoodTillCancelled;
      request.price_type = kPriceLimit;
      break;
    case OrderKind::stop:
      request.trigger_price = price;
      request.duration = kDurationGoodTillCancelled;
      request.price_type = kPriceStop;
      break;
  }
  request.trade_route = route;
  request.account_id = account.account_id;
  request.fcm_id = account.fcm_id;
  request.ib_id = account.ib_id;
  request.manual_or_auto = kManual;
  return request;
}

RequestModifyOrder modify_order_request(const AccountIdentity& account, std::string_view symbol,
                                        std::string_view basket_id, std::int32_t quantity, double price) {
  RequestModifyOrder request;
  request.symbol = symbol;
  request.exchange = "CME";
  request.basket_id = basket_id;
  request.price = price;
  request.quantity = quantity;
  // A modification always goes out with the limit price type and the given price and quantity,
  // with no trigger price or duration.
  request.price_type = kPriceLimit;
  request.account_id = account.account_id;
  request.fcm_id = account.fcm_id;
  request.ib_id = account.ib_id;
  request.manual_or_auto = kManual;
  return request;
}

RequestCancelOrder cancel_order_request(const AccountIdentity& account, std::string_view basket_id) {
  // A cancel names only the basket and the account; it carries no symbol or exchange.
  RequestCancelOrder request;
  request.basket_id = basket_id;
  request.account_id = account.account_id;
  request.fcm_id = account.fcm_id;
  request.ib_id = account.ib_id;
  request.manual_or_auto = kManual;
  return request;
}

std::optional<RequestOcoOrder> bracket_request(const AccountIdentity& account, std::string_view symbol,
                                               std::string_view route, Side side, std::int32_t quantity,
                                               std::optional<double> target, std::optional<double> stop) {
  if (!target && !stop) return std::nullopt;
  RequestOcoOrder request;
  // The OCO request holds parallel lists with one entry per leg. Every list gets exactly one push
  // per leg, so index i in all of them describes the same leg.
  const auto add_leg = [&](double price, std::int32_t price_type) {
    request.symbol.push_back(symbol);
    request.exchange.push_back("CME");
    request.price.push_back(price);
    request.transaction_type.push_back(static_cast<std::int32_t>(side));
    request.quantity.push_back(quantity);
    request.duration.push_back(kDurationDay);
    request.price_type.push_back(price_type);
    request.trade_route.push_back(route);
    // Each leg gets the same value in price and trigger_price.
    request.trigger_price.push_back(price);
    request.manual_or_auto.push_back(kManual);
  };
  // Target before stop: with both given, the target is index 0 and the stop index 1; with only a
  // stop, the stop is index 0.
  if (target) add_leg(*target, kPriceLimit);
  if (stop) add_leg(*stop, kPriceStop);
  request.account_id = account.account_id;
  request.fcm_id = account.fcm_id;
  request.ib_id = account.ib_id;
  return request;
}

RequestPnLPositionUpdates pnl_updates_request(const AccountIdentity& account) {
  RequestPnLPositionUpdates request;
  // Starts updates for the account; user_msg and field_154968 stay unset.
  request.update_action = kStartUpdates;
  request.account_id = account.account_id;
  request.fcm_id = account.fcm_id;
  request.ib_id = account.ib_id;
  return request;
}

}  // namespace dk::rithmic
