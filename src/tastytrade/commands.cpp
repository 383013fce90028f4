/*
 * Registers the page's tastytrade commands on the router. Each is an async command whose lambda
 * passes the named page arguments to the matching account, order, bracket, instrument or
 * option-chain function. The stream commands are added last. Every lambda captures only a pointer
 * to the context, so the context has to outlive any use of these commands. Optional prices arrive
 * as std::optional<double> and are passed on unchanged, so checking them is left to the order
 * functions.
 */
#include "tastytrade/commands.hpp"

#include <optional>
#include <string>
#include <utility>

#include "tastytrade/account.hpp"
#include "tastytrade/brackets.hpp"
#include "tastytrade/instruments.hpp"
#include "tastytrade/option_chain.hpp"
#include "tastytrade/option_orders.hpp"
#include "tastytrade/order_entry.hpp"
#include "tastytrade/stream_commands.hpp"

namespace dk {

void register_tasty_commands(CommandRouter& router, Context& ctx) {
  Context* c = &ctx;
  using Text = std::string;
  using Price = std::optional<double>;
  router.add(async_command("tasty_account", [c] { return tasty_account(*c); }));
  // Returns only the positions, with the holdings' other fields removed.
  router.add(async_command("tasty_positions", [c] { return tasty_fetch_positions(*c); }));
  router.add(async_command("tasty_orders", [c] { return tasty_orders(*c); }));
  router.add(async_command("tasty_crypto_instruments", [c] { return tasty_crypto_instruments(*c); }));
  router.add(async_command("tasty_option_positions", [c] { return tasty_option_positions(*c); }));
  // Text arguments are taken by value and moved into the call, so the returned task owns its
  // strings while it is suspended.
  router.add(async_command(
      "tasty_place_order",
      [c](Text symbol, Text side, double qty, Text order_type, Price limit_price, Price stop_price) {
        return tasty_place_order(*c, std::move(symbol), std::move(side), qty, std::move(order_type), limit_price,
                                 stop_price);
      },
      arg<Text>("symbol"), arg<Text>("side"), arg<double>("qty"), arg<Text>("orderType"), arg<Price>("limitPrice"),
      arg<Price>("stopPrice")));
  // exitSide is the side that closes the position. tp and sl are both optional, and a call with
  // neither one succeeds without sending anything.
  router.add(async_command(
      "tasty_place_bracket",
      [c](Text symbol, Text exit_side, double qty, Price tp, Price sl) {
        return tasty_place_bracket(*c, std::move(symbol), std::move(exit_side), qty, tp, sl);
      },
      arg<Text>("symbol"), arg<Text>("exitSide"), arg<double>("qty"), arg<Price>("tp"), arg<Price>("sl")));
  // Takes an OCC symbol and a limit price only; there is no stop price.
  router.add(async_command(
      "tasty_place_option_order",
      [c](Text occ_symbol, Text side, double qty, Text order_type, Price limit_price) {
        return tasty_place_option_order(*c, std::move(occ_symbol), std::move(side), qty, std::move(order_type),
                                        limit_price);
      },
      arg<Text>("occSymbol"), arg<Text>("side"), arg<double>("qty"), arg<Text>("orderType"),
      arg<Price>("limitPrice")));
  router.add(async_command(
      "tasty_close_position", [c](Text symbol) { return tasty_close_position(*c, std::move(symbol)); },
      arg<Text>("symbol")));
  router.add(async_command(
      "tasty_cancel_order", [c](Text id) { return tasty_cancel_order(*c, std::move(id)); }, arg<Text>("id")));
  router.add(async_command(
      "tasty_cancel_complex", [c](Text id) { return tasty_cancel_complex(*c, std::move(id)); }, arg<Text>("id")));
  router.add(async_command(
      "tasty_option_chain", [c](Text underlying) { return tasty_option_chain(*c, std::move(underlying)); },
      arg<Text>("underlying")));
  // Uses the same router and context as the commands above.
  register_tasty_stream_commands(router, ctx);
}

}  // namespace dk
