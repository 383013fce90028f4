#pragma once
// The trade route of each exchange, built from the series of trade-route replies that ends with a closing message.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "rithmic/order_setup_messages.hpp"

namespace dk::rithmic {

class RouteTable {
 public:
  // Applies one reply: a row with exchange and route whose status is not exactly "DOWN" sets the exchange's route
  // (the last usable row wins); a message without exchange closes the list when its rp_code is non-empty.
  void apply(const ResponseTradeRoutes& reply);

  bool closed() const { return closed_; }
  std::optional<std::string_view> route(std::string_view exchange) const;
  const std::map<std::string, std::string, std::less<>>& routes() const { return routes_; }

 private:
  std::map<std::string, std::string, std::less<>> routes_;
  bool closed_ = false;
};

}  // namespace dk::rithmic
