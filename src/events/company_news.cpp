/*
 * Runs one news-search feed fetch for a company, removes repeated titles, stamps each headline
 * with a single upper-cased label and a time, and returns the newest first, capped at
 * kCompanyNewsMax.
 */
#include "events/company_news.hpp"

#include <utility>

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/unicode_case.hpp"
#include "events/events_state.hpp"
#include "events/feed_fetch.hpp"
#include "events/feed_table.hpp"
#include "events/pipeline.hpp"
#include "records/orderings.hpp"

namespace dk {

// Example: the query Acme "Corp" becomes "Acme Corp" followed by the fixed search words; stripping
// inner quotes keeps the phrase quoted exactly once.
std::string company_news_search_text(std::string_view trimmed_query) {
  std::string out = "\"";
  for (const char c : trimmed_query) {
    if (c != '"') out += c;
  }
  out += "\" (stock OR shares OR earnings) when:7d";
  return out;
}

Task<Result<std::vector<MarketEvent>>> company_news(Context& ctx, std::string query, std::optional<std::string> tag) {
  const std::string trimmed(trim_white_space(query));
  // A blank query is not an error: it yields no headlines and sends no request.
  if (trimmed.empty()) co_return std::vector<MarketEvent>{};
  // The cap counts bytes of the trimmed text, so a 65-byte query fails.
  if (trimmed.size() > kCompanyQueryMaxBytes) co_return fail("query too long");
  const EventsOptions options = events_options(ctx);
  FeedSource source{events_news_search_url(options, company_news_search_text(trimmed)), "Company news", "markets"};
  Result<HttpClient> client = events_http_client(options);
  if (!client) co_return fail(std::string(client.error()));
  Result<std::vector<MarketEvent>> fetched = co_await events_fetch_feed(*client, options, std::move(source));
  if (!fetched) co_return fail(std::string(fetched.error()));
  const std::int64_t now = std::max<std::int64_t>(0, options.unix_now());
  std::vector<MarketEvent> events = std::move(*fetched);
  std::set<std::string, std::less<>> seen;
  dedup_events_by_title(events, seen);
  // A given tag wins over the query; either is trimmed and upper-cased, so a tag of " acme "
  // labels every headline ACME.
  const std::string label = unicode_upper(trim_white_space(tag ? std::string_view(*tag) : std::string_view(trimmed)));
  for (MarketEvent& event : events) {
    // Headlines without a positive time take the refresh clock's now, clamped to 0, so they sort
    // among the newest.
    if (event.time <= 0) event.time = now;
    event.tags = {label};
    event.instrument = label;
  }
  sort_events_newest_first(events);
  // Sorting before truncating keeps the newest headlines.
  if (events.size() > kCompanyNewsMax) events.resize(kCompanyNewsMax);
  log::info("app_lib::events", "company_news: {} headlines for {} tagged {}", events.size(), debug_quoted(trimmed),
            tag ? "Some(" + debug_quoted(*tag) + ")" : std::string("None"));
  co_return events;
}

}  // namespace dk
