/*
 * Reads and replaces the stream timings held in a guarded context slot; each read returns its own
 * copy by value.
 */
#include "tastytrade/stream_options.hpp"

#include <utility>

namespace dk {

TastyStreamOptions tasty_stream_options(Context& ctx) { return ctx.slot<Guarded<TastyStreamOptions>>().get(); }

void set_tasty_stream_options(Context& ctx, TastyStreamOptions options) {
  ctx.slot<Guarded<TastyStreamOptions>>().set(std::move(options));
}

}  // namespace dk
