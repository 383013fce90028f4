#pragma once
// The requests exactly as this system sends them: fixed values filled in, never-used fields left unset.
#include <cstdint>
#include <optional>
#include <string_view>

#include "rithmic/messages.hpp"

namespace dk::rithmic {

inline constexpr std::string_view kClientName = "dravenkol";
inline constexpr std::string_view kClientVersion = "0.2.5";
inline constexpr std::string_view kTemplateVersion = "3.9";

enum class Plant : std::int32_t { ticker = 1, order = 2, history = 3, pnl = 4 };
enum class Side : std::int32_t { buy = 1, sell = 2 };
enum class BarType : std::int32_t { minute = 2, daily = 3 };
enum class OrderKind { market, limit, stop };

// The account an order session trades, as its set-up found it; every order request carries all three (possibly
// empty) texts.
struct AccountIdentity {
  std::string_view account_id;
  std::string_view fcm_id;
  std::string_view ib_id;
};

// The requests hold views of the texts passed in: encode them before those texts go away.
RequestLogin login_request(std::string_view user, std::string_view password, std::string_view system_name,
                           Plant plant);
RequestFrontMonthContract front_month_request(std::string_view product, std::string_view exchange);
RequestMarketDataUpdate market_data_request(std::string_view contract, std::string_view exchange);
RequestDepthByOrderUpdates depth_by_order_request(std::string_view contract, std::string_view exchange);

// A replay window of `minutes` (clamped to 1..129600) ending at `now_seconds`.
RequestTimeBarReplay time_bar_replay_request(std::string_view contract, std::string_view exchange, BarType type,
                                             std::int64_t now_seconds, std::int64_t minutes);

RequestAccountList account_list_request(std::string_view fcm_id, std::string_view ib_id);
RequestTradeRoutes trade_routes_request();
RequestSubscribeForOrderUpdates order_updates_request(const AccountIdentity& account);

// `price` is the limit price of a limit order and the trigger of a stop order; a market order ignores it.
RequestNewOrder new_order_request(const AccountIdentity& account, std::string_view symbol, std::string_view route,
                                  Side side, std::int32_t quantity, OrderKind kind, double price);
RequestModifyOrder modify_order_request(const AccountIdentity& account, std::string_view symbol,
                                        std::string_view basket_id, std::int32_t quantity, double price);
RequestCancelOrder cancel_order_request(const AccountIdentity& account, std::string_view basket_id);

// A bracket: the target leg (limit) first when there is a target, then the stop leg; nothing without either.
std::optional<RequestOcoOrder> bracket_request(const AccountIdentity& account, std::string_view symbol,
                                               std::string_view route, Side side, std::int32_t quantity,
                                               std::optional<double> target, std::optional<double> stop);

RequestPnLPositionUpdates pnl_updates_request(const AccountIdentity& account);

}  // namespace dk::rithmic
