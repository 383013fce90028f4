/*
 * Registers five page commands on the router, each a lambda that forwards its named arguments to
 * the order-entry functions. Only rithmic_orders_start is synchronous; it takes the app handle so
 * that the order sessions can emit events to the page.
 */
#include "rithmic_link/order_commands.hpp"

#include <optional>
#include <string>
#include <utility>

#include "framework/app_handle.hpp"
#include "rithmic_link/order_entry.hpp"
#include "rithmic_link/order_session.hpp"

namespace dk {

void register_rithmic_order_commands(CommandRouter& router, Context& ctx) {
  // The lambdas keep this raw pointer, so the context must outlive every command registered here.
  Context* c = &ctx;
  using Text = std::string;
  using Price = std::optional<double>;
  router.add(command(
      "rithmic_orders_start",
      [c](AppHandle& handle) {
        AppHandle* app = &handle;
        // The emitter keeps only a pointer to the handle, so the handle must outlive the sessions
        // that call it.
        RithmicEmit emit = [app](std::string_view event, std::string payload) { app->emit(event, std::move(payload)); };
        return rithmic_start_order_sessions(*c, std::move(emit));
      },
      app_handle()));
  router.add(async_command(
      "rithmic_place_order",
      [c](Text symbol, Text side, std::int32_t qty, Text order_type, Price limit_price) {
        return rithmic_place_order(*c, std::move(symbol), std::move(side), qty, std::move(order_type), limit_price);
      },
      arg<Text>("symbol"), arg<Text>("side"), arg<std::int32_t>("qty"), arg<Text>("orderType"),
      arg<Price>("limitPrice")));
  router.add(async_command(
      "rithmic_modify_order",
      [c](Text basket_id, Text symbol, std::int32_t qty, double limit_price) {
        return rithmic_modify_order(*c, std::move(basket_id), std::move(symbol), qty, limit_price);
      },
      arg<Text>("basketId"), arg<Text>("symbol"), arg<std::int32_t>("qty"), arg<double>("limitPrice")));
  // Cancel takes only the basket id, with no symbol or quantity.
  router.add(async_command(
      "rithmic_cancel_order", [c](Text basket_id) { return rithmic_cancel_order(*c, std::move(basket_id)); },
      arg<Text>("basketId")));
  router.add(async_command(
      "rithmic_place_bracket",
      [c](Text symbol, Text side, std::int32_t qty, Price take_profit, Price stop_loss) {
        return rithmic_place_bracket(*c, std::move(symbol), std::move(side), qty, take_profit, stop_loss);
      },
      arg<Text>("symbol"), arg<Text>("side"), arg<std::int32_t>("qty"), arg<Price>("takeProfit"),
      arg<Price>("stopLoss")));
}

}  // namespace dk
