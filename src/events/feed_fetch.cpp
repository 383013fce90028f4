/*
 * Fetches one feed over HTTP and passes its body and the Content-Type charset to events_from_feed.
 * events_http_client sets the feed limits on the client, and events_fetch_feed sets the same
 * time-out, redirect and body limits again on each request.
 */
#include "events/feed_fetch.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "events/feed_events.hpp"

namespace dk {
namespace {

// The charset parameter of a Content-Type value; empty when there is none.
std::string_view charset_of(std::string_view content_type) {
  // Each '=' is tried as the end of a parameter name: spaces before it are stepped over and the
  // seven characters before those are compared, case-insensitively, with "charset".
  for (std::size_t at = 0; (at = content_type.find('=', at)) != std::string_view::npos; ++at) {
    std::size_t key_end = at;
    while (key_end > 0 && content_type[key_end - 1] == ' ') --key_end;
    if (key_end < 7) continue;
    std::string key(content_type.substr(key_end - 7, 7));
    for (char& c : key) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (key != "charset") continue;
    std::string_view value = content_type.substr(at + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    // One opening quote is dropped and the value ends at a quote, semicolon or space, so text/xml;
    // charset="UTF-8" gives UTF-8.
    if (!value.empty() && value.front() == '"') value.remove_prefix(1);
    const std::size_t end = value.find_first_of("\"; ");
    return value.substr(0, end);
  }
  return {};
}

}  // namespace

Result<HttpClient> events_http_client(const EventsOptions& options) {
  HttpClientOptions client;
  client.user_agent = std::string(kFeedUserAgent);
  client.timeout = options.feed_timeout;
  client.max_redirects = kFeedMaxRedirects;
  client.max_body_bytes = kFeedMaxBodyBytes;
  client.extra_ca_file = options.extra_ca_file;
  return HttpClient::build(std::move(client));
}

Task<Result<std::vector<MarketEvent>>> events_fetch_feed(HttpClient client, EventsOptions options,
                                                         FeedSource source) {
  HttpRequest request = HttpRequest::get(source.url);
  request.timeout = options.feed_timeout;
  request.max_redirects = kFeedMaxRedirects;
  request.max_body_bytes = kFeedMaxBodyBytes;
  Result<HttpResponse> response = co_await client.send(std::move(request));
  if (!response) co_return fail(std::string(response.error()));
  // A reply without Content-Type gives an empty hint, leaving the choice to the body alone.
  const std::string_view content_type = response->headers.get("Content-Type").value_or(std::string_view());
  co_return events_from_feed(response->body, source, charset_of(content_type));
}

}  // namespace dk
