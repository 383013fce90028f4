/*
 * Reads and replaces the context's single TastyOptions, held in a Guarded slot; each read returns
 * its own copy.
 */
#include "tastytrade/options.hpp"

#include <utility>

namespace dk {
TastyOptions tasty_options(Context& ctx) { return ctx.slot<Guarded<TastyOptions>>().get(); }

void set_tasty_options(Context& ctx, TastyOptions options) {
  ctx.slot<Guarded<TastyOptions>>().set(std::move(options));
}

}  // namespace dk
