/*
 * Keeps one AlpacaOptions per context inside Guarded; readers get a copy, and writers replace the
 * whole value.
 */
#include "alpaca/options.hpp"

#include <utility>

namespace dk {

AlpacaOptions alpaca_options(Context& ctx) { return ctx.slot<Guarded<AlpacaOptions>>().get(); }

void set_alpaca_options(Context& ctx, AlpacaOptions options) {
  ctx.slot<Guarded<AlpacaOptions>>().set(std::move(options));
}

// Only the stop callback changes: the options are copied, that field is replaced, and the copy is
// stored back.
void set_alpaca_stream_stop(Context& ctx, std::function<void()> stop) {
  AlpacaOptions options = alpaca_options(ctx);
  options.stop_stream = std::move(stop);
  set_alpaca_options(ctx, std::move(options));
}

}  // namespace dk
