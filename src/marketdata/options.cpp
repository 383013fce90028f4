/*
 * Reads and replaces, by value, the market-data options held in a guarded Context slot.
 */
#include "marketdata/options.hpp"

#include <utility>

namespace dk {

MarketDataOptions marketdata_options(Context& ctx) { return ctx.slot<Guarded<MarketDataOptions>>().get(); }

void set_marketdata_options(Context& ctx, MarketDataOptions options) {
  ctx.slot<Guarded<MarketDataOptions>>().set(std::move(options));
}

}  // namespace dk
