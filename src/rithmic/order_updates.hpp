#pragma once
// The one order update that an order or exchange notification can give the order session.
#include <cstdint>
#include <optional>
#include <string_view>

#include "rithmic/order_notification_messages.hpp"
#include "rithmic/requests.hpp"

namespace dk::rithmic {

struct OrderUpdate {
  std::string_view basket_id;
  std::string_view status;
  std::optional<std::string_view> symbol;
  std::optional<Side> side;
  std::optional<std::int32_t> quantity;
  std::optional<std::int32_t> filled;
  std::optional<double> price;
  std::string_view source;  // "rithmic" or "exchange"
};

// Nothing without basket_id, or without status and completion_reason (an empty status counts as present).
std::optional<OrderUpdate> order_update(const RithmicOrderNotification& notification);

// As above with report_type as the status fallback; filled is total_fill_size else fill_size, price is fill_price
// else price.
std::optional<OrderUpdate> order_update(const ExchangeOrderNotification& notification);

}  // namespace dk::rithmic
