#pragma once
// The week's economic calendar: the calendar service's weekly file fetched afresh at each call and its rows turned
// into the page's calendar records, in file order.
#include <vector>

#include "core/context.hpp"
#include "core/result.hpp"
#include "events/world_replies.hpp"
#include "records/world.hpp"
#include "runtime/task.hpp"

namespace dk {

Task<Result<std::vector<CalendarEvent>>> load_calendar(Context& ctx);

}  // namespace dk
