#include "tastytrade/stream_options.hpp"

#include <mutex>
#include <utility>

namespace dk {

namespace {

struct StreamOptionsSlot {
  std::mutex mutex;
  TastyStreamOptions options;
};

}  // namespace

TastyStreamOptions tasty_stream_options(Context& ctx) {
  auto& slot = ctx.slot<StreamOptionsSlot>();
  std::lock_guard lock(slot.mutex);
  return slot.options;
}

void set_tasty_stream_options(Context& ctx, TastyStreamOptions options) {
  auto& slot = ctx.slot<StreamOptionsSlot>();
  std::lock_guard lock(slot.mutex);
  slot.options = std::move(options);
}

}  // namespace dk
