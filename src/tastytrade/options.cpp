#include "tastytrade/options.hpp"

#include <mutex>
#include <utility>

namespace dk {
namespace {

struct OptionsSlot {
  std::mutex mutex;
  TastyOptions options;
};

}  // namespace

TastyOptions tasty_options(Context& ctx) {
  auto& slot = ctx.slot<OptionsSlot>();
  std::lock_guard lock(slot.mutex);
  return slot.options;
}

void set_tasty_options(Context& ctx, TastyOptions options) {
  auto& slot = ctx.slot<OptionsSlot>();
  std::lock_guard lock(slot.mutex);
  slot.options = std::move(options);
}

}  // namespace dk
