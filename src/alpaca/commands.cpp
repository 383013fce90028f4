/*
 * Registers the Alpaca commands on the router, each one a lambda that forwards its named arguments
 * to the matching function. Plain results use command, and tasks use async_command. Commands that
 * need the app handle take it through app_handle(), which comes first among the argument
 * descriptors.
 */
#include "alpaca/commands.hpp"

#include <optional>
#include <string>
#include <utility>

#include "alpaca/account.hpp"
#include "alpaca/creds.hpp"
#include "alpaca/creds_commands.hpp"
#include "alpaca/order_entry.hpp"
#include "alpaca/orders.hpp"

namespace dk {

void register_alpaca_commands(CommandRouter& router, Context& ctx) {
  // Every lambda holds this raw pointer to ctx, so the context must outlive the router's commands.
  Context* c = &ctx;
  using Text = std::string;
  using Price = std::optional<double>;
  // The descriptors follow the lambda's parameters in order, and their strings are the argument
  // names the caller sends.
  router.add(async_command(
      "set_alpaca_creds",
      [c](AppHandle& app, Text key, Text secret, bool paper) {
        return set_alpaca_creds(*c, app, std::move(key), std::move(secret), paper);
      },
      app_handle(), arg<Text>("key"), arg<Text>("secret"), arg<bool>("paper")));
  router.add(command("alpaca_connected", [c] { return alpaca_is_connected(*c); }));
  router.add(command("alpaca_status", [c] { return alpaca_read_status(*c); }));
  router.add(command(
      "alpaca_set_mode", [c](bool paper) { return alpaca_set_paper_mode(*c, paper); }, arg<bool>("paper")));
  router.add(command(
      "alpaca_disconnect", [c](AppHandle& app) -> Result<void> {
        alpaca_disconnect(*c, app);
        return {};
      }, app_handle()));
  router.add(async_command("alpaca_account", [c] { return alpaca_account(*c); }));
  router.add(async_command("alpaca_positions", [c] { return alpaca_positions(*c); }));
  router.add(async_command(
      "alpaca_quote", [c](Text symbol) { return alpaca_quote(*c, std::move(symbol)); }, arg<Text>("symbol")));
  router.add(async_command("alpaca_orders", [c] { return alpaca_orders(*c); }));
  router.add(async_command(
      "alpaca_cancel_order", [c](Text id) { return alpaca_cancel_order(*c, std::move(id)); }, arg<Text>("id")));
  router.add(async_command(
      "alpaca_close_position", [c](Text symbol) { return alpaca_close_position(*c, std::move(symbol)); },
      arg<Text>("symbol")));
  // limitPrice is optional and may be left out; the camelCase names map to the AlpacaOrderArgs
  // fields in order.
  router.add(async_command(
      "alpaca_place_order",
      [c](AppHandle& app, Text symbol, Text side, double qty, Text order_type, Price limit_price, Text tif) {
        return alpaca_place_order(*c, app,
                                  AlpacaOrderArgs{std::move(symbol), std::move(side), qty, std::move(order_type),
                                                  limit_price, std::move(tif)});
      },
      app_handle(), arg<Text>("symbol"), arg<Text>("side"), arg<double>("qty"), arg<Text>("orderType"),
      arg<Price>("limitPrice"), arg<Text>("tif")));
}

}  // namespace dk
