#include "ai/ai_options.hpp"

#include <mutex>
#include <utility>

namespace dk {
namespace {

struct OptionsSlot {
  std::mutex mutex;
  AiOptions options;
};

std::int64_t system_unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

Task<Result<std::vector<Candle>>> ohlcv_unavailable(Context&, std::int64_t, std::int64_t, std::string) {
  co_return fail(std::string(kOhlcvUnavailable));
}

}  // namespace

AiOptions::AiOptions() : unix_now(&system_unix_now), fetch_ohlcv(&ohlcv_unavailable) {}

AiOptions ai_options(Context& ctx) {
  auto& slot = ctx.slot<OptionsSlot>();
  std::lock_guard lock(slot.mutex);
  return slot.options;
}

void set_ai_options(Context& ctx, AiOptions options) {
  auto& slot = ctx.slot<OptionsSlot>();
  std::lock_guard lock(slot.mutex);
  slot.options = std::move(options);
}

}  // namespace dk
