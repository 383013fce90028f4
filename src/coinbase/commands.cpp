/*
 * Registers the four Coinbase commands on the router; each handler captures a pointer to the
 * context and forwards its decoded arguments to the matching cb_ operation, returning that
 * operation's task.
 */
#include "coinbase/commands.hpp"

#include <optional>
#include <string>

#include "coinbase/cb_account.hpp"
#include "coinbase/cb_orders.hpp"

namespace dk {

void register_coinbase_commands(CommandRouter& router, Context& ctx) {
  Context* c = &ctx;
  using Text = std::string;
  router.add(async_command("cb_account", [c]() { return cb_account(*c); }));
  router.add(async_command("cb_orders", [c]() { return cb_orders(*c); }));
  router.add(async_command(
      "cb_place_order",
      [c](Text symbol, Text side, double qty, Text order_type, std::optional<double> limit_price) {
        return cb_place_order(*c, std::move(symbol), std::move(side), qty, std::move(order_type), limit_price);
      },
      arg<Text>("symbol"), arg<Text>("side"), arg<double>("qty"), arg<Text>("orderType"),
      arg<std::optional<double>>("limitPrice")));
  router.add(async_command(
      "cb_cancel_order", [c](Text id) { return cb_cancel_order(*c, std::move(id)); }, arg<Text>("id")));
}

}  // namespace dk
