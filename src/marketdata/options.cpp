#include "marketdata/options.hpp"

#include <mutex>

namespace dk {
namespace {

struct OptionsSlot {
  std::mutex lock;
  MarketDataOptions options;
};

}  // namespace

MarketDataOptions marketdata_options(Context& ctx) {
  auto& slot = ctx.slot<OptionsSlot>();
  std::lock_guard guard(slot.lock);
  return slot.options;
}

void set_marketdata_options(Context& ctx, MarketDataOptions options) {
  auto& slot = ctx.slot<OptionsSlot>();
  std::lock_guard guard(slot.lock);
  slot.options = std::move(options);
}

}  // namespace dk
