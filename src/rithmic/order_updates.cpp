/*
 * Turns an order-plant notification or an exchange notification into one OrderUpdate, taking a
 * second field when the first is absent and tagging the result with its source.
 */
#include "rithmic/order_updates.hpp"

namespace dk::rithmic {
namespace {

// Maps transaction_type 1 to buy and 2 to sell; an absent value or any other number gives no side,
// and the update is still made.
std::optional<Side> side_of(const OptInt& transaction_type) {
  if (transaction_type == 1) return Side::buy;
  if (transaction_type == 2) return Side::sell;
  return std::nullopt;
}

}  // namespace

std::optional<OrderUpdate> order_update(const RithmicOrderNotification& notification) {
  // Presence, not content, decides: an empty status is kept rather than replaced by
  // completion_reason, while an absent one falls back.
  const OptText& status = notification.status ? notification.status : notification.completion_reason;
  if (!notification.basket_id || !status) return std::nullopt;
  return OrderUpdate{*notification.basket_id,  *status,
                     notification.symbol,      side_of(notification.transaction_type),
                     notification.quantity,    notification.total_fill_size,
                     notification.price,       "rithmic"};
}

std::optional<OrderUpdate> order_update(const ExchangeOrderNotification& notification) {
  const OptText& status = notification.status ? notification.status : notification.report_type;
  if (!notification.basket_id || !status) return std::nullopt;
  return OrderUpdate{*notification.basket_id,
                     *status,
                     notification.symbol,
                     side_of(notification.transaction_type),
                     notification.quantity,
                     notification.total_fill_size ? notification.total_fill_size : notification.fill_size,
                     notification.fill_price ? notification.fill_price : notification.price,
                     "exchange"};
}

}  // namespace dk::rithmic
