#pragma once
// Polygon's one-minute aggregates of a ticker from the UTC date a week ago to today's: one GET with the key as a
// bearer token, at most 50000 bars, ascending.
#include <string>

#include "core/context.hpp"
#include "history/history_sources.hpp"

namespace dk {

inline constexpr std::string_view kPolygonKeyMissing = "POLYGON_API_KEY not set";

// Fails with "POLYGON_API_KEY not set", a refused ticker segment, the HTTP client's words (transport, time-out,
// status 400-599) or the reader's words for a body that is no aggregates reply.
BarsTask polygon_minute_bars(Context& ctx, std::string ticker);

}  // namespace dk
