#pragma once
// Every Rithmic message this system sends or reads, with the codec instantiated once for each (in messages.cpp).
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

// X-list of the message types: sent requests first, then the messages read.
#define DK_RITHMIC_REQUESTS(X)         \
  X(RequestLogin)                      \
  X(RequestLogout)                     \
  X(RequestRithmicSystemInfo)          \
  X(RequestHeartbeat)                  \
  X(RequestMarketDataUpdate)           \
  X(RequestFrontMonthContract)         \
  X(RequestDepthByOrderUpdates)        \
  X(RequestTimeBarReplay)              \
  X(RequestLoginInfo)                  \
  X(RequestAccountList)                \
  X(RequestSubscribeForOrderUpdates)   \
  X(RequestTradeRoutes)                \
  X(RequestNewOrder)                   \
  X(RequestModifyOrder)                \
  X(RequestCancelOrder)                \
  X(RequestOcoOrder)                   \
  X(RequestPnLPositionUpdates)

#define DK_RITHMIC_REPLIES(X)          \
  X(ResponseLogin)                     \
  X(ResponseRithmicSystemInfo)         \
  X(ResponseFrontMonthContract)        \
  X(LastTrade)                         \
  X(BestBidOffer)                      \
  X(DepthByOrder)                      \
  X(ResponseTimeBarReplay)             \
  X(ResponseLoginInfo)                 \
  X(ResponseAccountList)               \
  X(ResponseTradeRoutes)               \
  X(ResponseOcoOrder)                  \
  X(RithmicOrderNotification)          \
  X(ExchangeOrderNotification)         \
  X(InstrumentPnLPositionUpdate)

#define DK_RITHMIC_MESSAGES(X) DK_RITHMIC_REQUESTS(X) DK_RITHMIC_REPLIES(X)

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

}  // namespace dk::rithmic
