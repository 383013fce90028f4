/*
 * Registers the page's Kraken commands on the router. Each is a lambda that captures a raw pointer
 * to the context, so the context must outlive every registered command. The names given to arg<>
 * are the keys the page sends, such as "orderType" and "limitPrice". The async commands return the
 * tasks of the account, credential and order-entry code unchanged.
 */
#include "kraken/commands.hpp"

#include <optional>
#include <string>
#include <utility>

#include "kraken/account.hpp"
#include "kraken/credentials.hpp"
#include "kraken/order_entry.hpp"
#include "records/broker.hpp"

namespace dk {

void register_kraken_commands(CommandRouter& router, Context& ctx) {
  Context* c = &ctx;
  using Text = std::string;
  router.add(async_command(
      "set_kraken_creds",
      [c](AppHandle& app, Text key, Text secret, bool demo) {
        return set_kraken_creds(*c, app, std::move(key), std::move(secret), demo);
      },
      app_handle(), arg<Text>("key"), arg<Text>("secret"), arg<bool>("demo")));
  // These two call the blocking load directly rather than the async one, so a first call can wait
  // on the credential store.
  router.add(command("kraken_connected", [c] { return kraken_load_creds(*c).creds.has_value(); }));
  router.add(command("kraken_status", [c] {
    const KrakenStore store = kraken_load_creds(*c);
    return KrakenStatus{store.creds.has_value(), store.demo};
  }));
  router.add(command("kraken_disconnect", [c] {
    kraken_clear_creds(*c);
    // Disconnect always reports success, because the store removal's failures are ignored in
    // kraken_clear_creds.
    return Result<void>{};
  }));
  router.add(async_command("kraken_account", [c] { return kraken_account(*c); }));
  router.add(async_command("kraken_positions", [c] { return kraken_positions(*c); }));
  router.add(async_command("kraken_orders", [c] { return kraken_orders(*c); }));
  router.add(async_command(
      "kraken_place_order",
      [c](AppHandle& app, Text symbol, Text side, double qty, Text order_type, std::optional<double> limit_price) {
        return kraken_place_order(*c, app, std::move(symbol), std::move(side), qty, std::move(order_type), limit_price);
      },
      app_handle(), arg<Text>("symbol"), arg<Text>("side"), arg<double>("qty"), arg<Text>("orderType"),
      arg<std::optional<double>>("limitPrice")));
  router.add(async_command(
      "kraken_cancel_order", [c](Text id) { return kraken_cancel_order(*c, std::move(id)); }, arg<Text>("id")));
  router.add(async_command(
      "kraken_close_position", [c](Text symbol) { return kraken_close_position(*c, std::move(symbol)); },
      arg<Text>("symbol")));
}

}  // namespace dk
