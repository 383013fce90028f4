#include "kraken_book/book_options.hpp"

#include <utility>

namespace dk {

KrakenBookOptions kraken_book_options(Context& ctx) { return ctx.slot<Guarded<KrakenBookOptions>>().get(); }

void set_kraken_book_options(Context& ctx, KrakenBookOptions options) {
  ctx.slot<Guarded<KrakenBookOptions>>().set(std::move(options));
}

std::chrono::steady_clock::time_point book_steady_now(const KrakenBookOptions& options) {
  return options.steady_now ? options.steady_now() : std::chrono::steady_clock::now();
}

std::int64_t book_wall_ms(const KrakenBookOptions& options) {
  if (options.wall_ms) return options.wall_ms();
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : ms;
}

}  // namespace dk
