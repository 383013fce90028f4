/*
 * Reads and replaces the Coinbase options held in the context's Guarded slot, each whole under its
 * lock.
 */
#include "coinbase/cb_options.hpp"

#include <utility>

namespace dk {

CoinbaseOptions coinbase_options(Context& ctx) { return ctx.slot<Guarded<CoinbaseOptions>>().get(); }

void set_coinbase_options(Context& ctx, CoinbaseOptions options) {
  ctx.slot<Guarded<CoinbaseOptions>>().set(std::move(options));
}

}  // namespace dk
