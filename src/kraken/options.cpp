/*
 * Keeps the Kraken options in a guarded context slot and hands out copies. An unset clock is
 * filled with kraken_now_ms in each copy, never in the slot itself.
 */
#include "kraken/options.hpp"

#include <utility>

namespace dk {

KrakenOptions kraken_options(Context& ctx) {
  KrakenOptions options = ctx.slot<Guarded<KrakenOptions>>().get();
  if (!options.now_ms) options.now_ms = [] { return kraken_now_ms(); };
  return options;
}

void set_kraken_options(Context& ctx, KrakenOptions options) {
  ctx.slot<Guarded<KrakenOptions>>().set(std::move(options));
}

}  // namespace dk
