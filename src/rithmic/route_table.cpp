/*
 * Keeps one trade route per exchange, built from trade-route replies.
 */
#include "rithmic/route_table.hpp"

namespace dk::rithmic {

void RouteTable::apply(const ResponseTradeRoutes& reply) {
  if (!reply.exchange) {
    if (!reply.rp_code.empty()) closed_ = true;
    return;
  }
  // A row without a route, or marked "DOWN", is skipped and keeps any earlier route for that
  // exchange.
  if (!reply.trade_route || reply.status == std::string_view("DOWN")) return;
  routes_.insert_or_assign(reply.exchange->str(), reply.trade_route->str());
}

// The view points into the map entry, which a later apply may overwrite.
std::optional<std::string_view> RouteTable::route(std::string_view exchange) const {
  const auto it = routes_.find(exchange);
  if (it == routes_.end()) return std::nullopt;
  return std::string_view(it->second);
}

}  // namespace dk::rithmic
