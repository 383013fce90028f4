/*
 * Reads and replaces the stream options in a Guarded slot of the context; the read returns a copy.
 */
#include "alpaca_stream/stream_options.hpp"

#include <utility>

namespace dk {

AlpacaStreamOptions alpaca_stream_options(Context& ctx) { return ctx.slot<Guarded<AlpacaStreamOptions>>().get(); }

void set_alpaca_stream_options(Context& ctx, AlpacaStreamOptions options) {
  ctx.slot<Guarded<AlpacaStreamOptions>>().set(std::move(options));
}

}  // namespace dk
