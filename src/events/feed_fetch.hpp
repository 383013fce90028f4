#pragma once
// One feed fetched and turned into headlines: a GET within the time-out, the body of any status parsed, the error
// of the client or the parser passed on whole.
#include <vector>

#include "core/result.hpp"
#include "events/events_options.hpp"
#include "events/feed_table.hpp"
#include "net/http_client.hpp"
#include "records/news.hpp"
#include "runtime/task.hpp"

namespace dk {

// The client of one refresh or one company-news call: the feed user agent, at most 10 redirects (http and https
// only), an 8 MiB cap on decoded bodies, the options' time-out and extra CA.
Result<HttpClient> events_http_client(const EventsOptions& options);

// One request; a list of headlines, or the client's or the parser's error text and no partial list.
Task<Result<std::vector<MarketEvent>>> events_fetch_feed(HttpClient client, EventsOptions options, FeedSource source);

}  // namespace dk
