#pragma once
// Severe-weather alerts that move energy prices: the weather service's active severe and extreme alerts become
// events pinned to crude oil (CL) or natural gas (NG), at most 8, one per event name.
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "events/events_options.hpp"
#include "events/world_replies.hpp"
#include "net/http_client.hpp"
#include "records/news.hpp"
#include "runtime/task.hpp"

namespace dk {

Task<Result<std::vector<MarketEvent>>> weather_fetch_alerts(HttpClient client, EventsOptions options);

}  // namespace dk
