#pragma once
// The pause of historical Databento requests while the vendor refuses the data subscription: one probe per 600 s,
// a warning when a lapse is first seen and a line when a one-minute-bar request works again.
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/result.hpp"

namespace dk {

inline constexpr std::string_view kEntitlementPausedText =
    "databento entitlement lapsed (requests paused; probing every 10m)";

Result<void> databento_entitlement_gate(Context& ctx);
bool databento_is_entitlement_error(std::string_view error);
// Returns the error unchanged; marks a lapse when it is an entitlement error.
std::string databento_entitlement_lapsed(Context& ctx, std::string error);
void databento_entitlement_restored(Context& ctx);

}  // namespace dk
