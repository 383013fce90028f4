#pragma once
// Every Rithmic message this system sends or reads, with the codec instantiated once for each (under instances/).
#include "rithmic/codec.hpp"
#include "rithmic/market_data_messages.hpp"
#include "rithmic/order_messages.hpp"
#include "rithmic/order_notification_messages.hpp"
#include "rithmic/order_setup_messages.hpp"
#include "rithmic/pnl_messages.hpp"
#include "rithmic/session_messages.hpp"
#include "rithmic/subscription_messages.hpp"
#include "rithmic/template_peek.hpp"
#include "rithmic/time_bar_messages.hpp"

// X-lists of the message types, one per group (the group's header holds their declarations). Each group's codec is
// instantiated in its own unit under instances/, so that no unit compiles every message.
#define DK_RITHMIC_SESSION_MESSAGES(X) \
  X(RequestLogin)                      \
  X(ResponseLogin)                     \
  X(RequestLogout)                     \
  X(RequestRithmicSystemInfo)          \
  X(ResponseRithmicSystemInfo)         \
  X(RequestLoginInfo)                  \
  X(ResponseLoginInfo)                 \
  X(RequestHeartbeat)

#define DK_RITHMIC_SUBSCRIPTION_MESSAGES(X) \
  X(RequestMarketDataUpdate)                \
  X(RequestFrontMonthContract)              \
  X(ResponseFrontMonthContract)             \
  X(RequestDepthByOrderUpdates)

#define DK_RITHMIC_MARKET_DATA_MESSAGES(X) \
  X(LastTrade)                             \
  X(BestBidOffer)                          \
  X(DepthByOrder)

#define DK_RITHMIC_TIME_BAR_MESSAGES(X) \
  X(RequestTimeBarReplay)               \
  X(ResponseTimeBarReplay)

#define DK_RITHMIC_ORDER_SETUP_MESSAGES(X) \
  X(RequestAccountList)                    \
  X(ResponseAccountList)                   \
  X(RequestTradeRoutes)                    \
  X(ResponseTradeRoutes)                   \
  X(RequestSubscribeForOrderUpdates)

#define DK_RITHMIC_ORDER_MESSAGES(X) \
  X(RequestNewOrder)                 \
  X(RequestModifyOrder)              \
  X(RequestCancelOrder)              \
  X(RequestOcoOrder)                 \
  X(ResponseOcoOrder)

#define DK_RITHMIC_ORDER_NOTIFICATION_MESSAGES(X) \
  X(RithmicOrderNotification)                     \
  X(ExchangeOrderNotification)

#define DK_RITHMIC_PNL_MESSAGES(X) \
  X(RequestPnLPositionUpdates)     \
  X(InstrumentPnLPositionUpdate)

#define DK_RITHMIC_MESSAGES(X)              \
  DK_RITHMIC_SESSION_MESSAGES(X)            \
  DK_RITHMIC_SUBSCRIPTION_MESSAGES(X)       \
  DK_RITHMIC_MARKET_DATA_MESSAGES(X)        \
  DK_RITHMIC_TIME_BAR_MESSAGES(X)           \
  DK_RITHMIC_ORDER_SETUP_MESSAGES(X)        \
  DK_RITHMIC_ORDER_MESSAGES(X)              \
  DK_RITHMIC_ORDER_NOTIFICATION_MESSAGES(X) \
  DK_RITHMIC_PNL_MESSAGES(X)

namespace dk::rithmic {

// NOLINTBEGIN(bugprone-macro-parentheses): T is a type in a template argument list, where parentheses cannot go
#define DK_RITHMIC_EXTERN(T)                                          \
  extern template std::size_t encoded_size<T>(const T&);             \
  extern template std::string encode<T>(const T&);                   \
  extern template Result<void> decode_into<T>(std::string_view, T&); \
  extern template Result<T> decode<T>(std::string_view);
DK_RITHMIC_MESSAGES(DK_RITHMIC_EXTERN)
#undef DK_RITHMIC_EXTERN
// NOLINTEND(bugprone-macro-parentheses)

// The explicit instantiation of one message's codec, for the units under instances/.
// NOLINTBEGIN(bugprone-macro-parentheses): T is a type in a template argument list, where parentheses cannot go
#define DK_RITHMIC_INSTANTIATE(T)                              \
  template std::size_t encoded_size<T>(const T&);             \
  template std::string encode<T>(const T&);                   \
  template Result<void> decode_into<T>(std::string_view, T&); \
  template Result<T> decode<T>(std::string_view);
// NOLINTEND(bugprone-macro-parentheses)

}  // namespace dk::rithmic
