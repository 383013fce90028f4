#include "events/calendar.hpp"

#include <string>
#include <utility>

#include "core/time_text.hpp"
#include "events/events_state.hpp"
#include "net/http_client.hpp"

namespace dk {

std::vector<CalendarEvent> calendar_convert(const std::vector<FfEvent>& rows) {
  std::vector<CalendarEvent> out;
  out.reserve(rows.size());
  for (const FfEvent& row : rows) {
    out.push_back({rfc3339_unix_seconds(row.date).value_or(0), row.country, row.title, row.impact,
                   row.forecast.value_or(""), row.previous.value_or("")});
  }
  return out;
}

Result<std::vector<CalendarEvent>> calendar_from_body(std::string_view body) {
  Result<std::vector<FfEvent>> rows = json_read_ff_event_list(body);
  if (!rows) return fail(std::string(rows.error()));
  return calendar_convert(*rows);
}

Task<Result<std::vector<CalendarEvent>>> load_calendar(Context& ctx) {
  const EventsOptions options = events_options(ctx);
  HttpClientOptions client_options;
  client_options.extra_ca_file = options.extra_ca_file;
  client_options.max_body_bytes = kCalendarMaxBodyBytes;
  Result<HttpClient> client = HttpClient::build(std::move(client_options));
  if (!client) co_return fail(std::string(client.error()));
  HttpRequest request = HttpRequest::get(options.calendar_base + "/ff_calendar_thisweek.json");
  request.user_agent = std::string(kFeedUserAgent);
  request.timeout = options.calendar_timeout;
  Result<HttpResponse> reply = co_await client->send(std::move(request));
  if (!reply) co_return fail(std::string(reply.error()));
  if (auto status = reply->error_for_status(); !status) co_return fail(std::string(status.error()));
  Result<std::vector<CalendarEvent>> rows = calendar_from_body(reply->body);
  if (!rows) co_return fail(reply->decode_error(rows.error()));
  co_return rows;
}

}  // namespace dk
