/*
 * Keeps one shared lapse mark per context, guarded by a mutex. A vendor entitlement error sets the
 * mark. The gate then refuses requests until 600 seconds have passed since the mark, lets one
 * probe through and restarts the wait. A reported success clears the mark.
 */
#include "marketdata/entitlement.hpp"

#include <chrono>
#include <mutex>
#include <optional>

#include "core/log.hpp"
#include "marketdata/options.hpp"

namespace dk {
namespace {

constexpr std::chrono::seconds kPause{600};

struct EntitlementMark {
  std::mutex lock;
  std::optional<std::chrono::steady_clock::time_point> mark;
};

}  // namespace

Result<void> databento_entitlement_gate(Context& ctx) {
  const auto now = marketdata_options(ctx).steady_now();
  auto& slot = ctx.slot<EntitlementMark>();
  std::lock_guard guard(slot.lock);
  if (!slot.mark) return {};
  // The age is truncated to whole seconds, so a mark 599.9 s old still refuses. At 600 s the
  // caller becomes the probe and moves the mark to now.
  if (std::chrono::duration_cast<std::chrono::seconds>(now - *slot.mark) < kPause) {
    return fail(std::string(kEntitlementPausedText));
  }
  slot.mark = now;
  return {};
}

bool databento_is_entitlement_error(std::string_view error) {
  // An entitlement error is recognised purely by substrings of the vendor's error text.
  return error.find("requires a subscription") != std::string_view::npos ||
         error.find("license to access") != std::string_view::npos;
}

std::string databento_entitlement_lapsed(Context& ctx, std::string error) {
  if (!databento_is_entitlement_error(error)) return error;
  const auto now = marketdata_options(ctx).steady_now();
  auto& slot = ctx.slot<EntitlementMark>();
  std::lock_guard guard(slot.lock);
  // Warns only on the first lapse; each later failed probe just moves the mark forward.
  if (!slot.mark) {
    log::warn("databento",
              "historical entitlement lapsed \u2014 pausing requests, probing every 10m (resubscribe to restore CME "
              "data)");
  }
  slot.mark = now;
  return error;
}

void databento_entitlement_restored(Context& ctx) {
  auto& slot = ctx.slot<EntitlementMark>();
  std::lock_guard guard(slot.lock);
  if (slot.mark) log::info("databento", "historical entitlement restored \u2014 connected");
  slot.mark.reset();
}

}  // namespace dk
