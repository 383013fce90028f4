#pragma once
// The one order update that an order or exchange notification can give the order session.
#include <cstdint>
#include <optional>

#include "rithmic/order_notification_messages.hpp"
#include "rithmic/requests.hpp"

namespace dk::rithmic {

// Its texts borrow from the notification's frame.
struct OrderUpdate {
  FrameText basket_id;
  FrameText status;
  OptText symbol;
  std::optional<Side> side;
  std::optional<std::int32_t> quantity;
  std::optional<std::int32_t> filled;
  std::optional<double> price;
  FrameText source;  // "rithmic" or "exchange"
};

// Nothing without basket_id, or without status and completion_reason (an empty status counts as present).
std::optional<OrderUpdate> order_update(const RithmicOrderNotification& notification);

// As above with report_type as the status fallback; filled is total_fill_size else fill_size, price is fill_price
// else price.
std::optional<OrderUpdate> order_update(const ExchangeOrderNotification& notification);

}  // namespace dk::rithmic
