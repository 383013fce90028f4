/*
 * Keeps the book options in a guarded context slot, returned by copy, and reads both clocks
 * through the options' hooks, falling back to the real clocks when a hook is empty.
 */
#include "kraken_book/book_options.hpp"

#include <utility>

#include "brokers/kraken_clock.hpp"

namespace dk {

KrakenBookOptions kraken_book_options(Context& ctx) { return ctx.slot<Guarded<KrakenBookOptions>>().get(); }

void set_kraken_book_options(Context& ctx, KrakenBookOptions options) {
  ctx.slot<Guarded<KrakenBookOptions>>().set(std::move(options));
}

std::chrono::steady_clock::time_point book_steady_now(const KrakenBookOptions& options) {
  return options.steady_now ? options.steady_now() : std::chrono::steady_clock::now();
}

std::int64_t book_wall_ms(const KrakenBookOptions& options) {
  return options.wall_ms ? options.wall_ms() : kraken_now_ms();
}

}  // namespace dk
