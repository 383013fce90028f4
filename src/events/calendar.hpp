#pragma once
// The week's economic calendar: the calendar service's weekly file fetched afresh at each call and its rows turned
// into the page's calendar records, in file order.
#include <vector>

#include "core/context.hpp"
#include "core/result.hpp"
#include "records/world.hpp"
#include "runtime/task.hpp"

namespace dk {

// One record per row; an unreadable date gives time 0.
std::vector<CalendarEvent> calendar_convert(const std::vector<FfEvent>& rows);

// The rows of a reply body, or the reader's error text.
Result<std::vector<CalendarEvent>> calendar_from_body(std::string_view body);

Task<Result<std::vector<CalendarEvent>>> load_calendar(Context& ctx);

}  // namespace dk
