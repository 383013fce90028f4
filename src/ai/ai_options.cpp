/*
 * Default options pair a system-clock reader in Unix seconds with a fetch that always fails with
 * kOhlcvUnavailable. They live in a guarded context slot, read as a copy and replaced whole.
 */
#include "ai/ai_options.hpp"

#include <utility>

namespace dk {
namespace {

std::int64_t system_unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

Task<Result<std::vector<Candle>>> ohlcv_unavailable(Context&, std::int64_t, std::int64_t, std::string) {
  co_return fail(std::string(kOhlcvUnavailable));
}

}  // namespace

AiOptions::AiOptions() : unix_now(&system_unix_now), fetch_ohlcv(&ohlcv_unavailable) {}

AiOptions ai_options(Context& ctx) { return ctx.slot<Guarded<AiOptions>>().get(); }

void set_ai_options(Context& ctx, AiOptions options) { ctx.slot<Guarded<AiOptions>>().set(std::move(options)); }

}  // namespace dk
