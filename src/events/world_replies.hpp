#pragma once
// Reply bodies of the world peers read into records, with no network: weather alerts, calendar rows and the text
// a chat-completions reply carries (the fuzz target feeds raw bytes through these).
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "events/events_options.hpp"
#include "records/json_value.hpp"
#include "records/news.hpp"
#include "records/world.hpp"

namespace dk {

inline constexpr std::size_t kMaxWeatherAlerts = 8;

// The alert events of one alert collection (at most 8, one per event name), or the reader's error text.
Result<std::vector<MarketEvent>> weather_alerts_from_body(std::string_view body);

// One record per row; an unreadable date gives time 0.
std::vector<CalendarEvent> calendar_convert(const std::vector<FfEvent>& rows);
// The rows of a calendar body, or the reader's error text.
Result<std::vector<CalendarEvent>> calendar_from_body(std::string_view body);

// choices[0].message.content when each step exists and the last is a string; empty otherwise.
std::string_view chat_reply_content(const json::Value& reply);

}  // namespace dk
