#include "alpaca/options.hpp"

#include <utility>

namespace dk {

AlpacaOptions alpaca_options(Context& ctx) { return ctx.slot<Guarded<AlpacaOptions>>().get(); }

void set_alpaca_options(Context& ctx, AlpacaOptions options) {
  ctx.slot<Guarded<AlpacaOptions>>().set(std::move(options));
}

}  // namespace dk
