/*
 * Fetches the week's calendar file with an HTTP client built for each call and turns its body into
 * calendar rows through calendar_from_body. Every failure, from building the client to decoding,
 * comes back as a failed result carrying its message.
 */
#include "events/calendar.hpp"

#include <string>
#include <utility>

#include "events/world_replies.hpp"
#include "events/events_state.hpp"
#include "net/http_client.hpp"

namespace dk {

Task<Result<std::vector<CalendarEvent>>> load_calendar(Context& ctx) {
  const EventsOptions options = events_options(ctx);
  HttpClientOptions client_options;
  client_options.extra_ca_file = options.extra_ca_file;
  // Uses the calendar's own body cap, not the feed cap, so a larger reply is refused.
  client_options.max_body_bytes = kCalendarMaxBodyBytes;
  Result<HttpClient> client = HttpClient::build(std::move(client_options));
  if (!client) co_return fail(std::string(client.error()));
  HttpRequest request = HttpRequest::get(options.calendar_base + "/ff_calendar_thisweek.json");
  request.user_agent = std::string(kFeedUserAgent);
  request.timeout = options.calendar_timeout;
  Result<HttpResponse> reply = co_await client->send(std::move(request));
  if (!reply) co_return fail(std::string(reply.error()));
  // The status is checked before decoding, so an error reply is never parsed as rows.
  if (auto status = reply->error_for_status(); !status) co_return fail(std::string(status.error()));
  Result<std::vector<CalendarEvent>> rows = calendar_from_body(reply->body);
  if (!rows) co_return fail(reply->decode_error(rows.error()));
  co_return rows;
}

}  // namespace dk
