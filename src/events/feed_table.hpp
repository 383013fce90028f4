#pragma once
// The 44 built-in news sources (direct feeds and news searches, in eight categories) and the builder of
// news-search addresses, which company news uses too.
#include <string>
#include <string_view>
#include <vector>

#include "events/events_options.hpp"

namespace dk {

struct FeedSource {
  std::string url;
  std::string name;      // the headlines' source; begins their fallback ids
  std::string category;  // geopolitics, monetary, macro, markets, energy, supply, metals or crypto
};

// Display name of the mining-industry news site's feed (row 38).
inline constexpr std::string_view kMiningFeedName = "Mining.com";

// The table in its fixed order; search addresses are computed from the options at each call.
std::vector<FeedSource> events_default_feeds(const EventsOptions& options);

// base + "/rss/search?q=" + the query percent-encoded byte by byte (unreserved characters kept, upper-case hex,
// "%20" for a space) + "&hl=en-US&gl=US&ceid=US:en".
std::string events_news_search_url(const EventsOptions& options, std::string_view query);

// Whether an address is a news search: it begins with the search base followed by "/rss/search".
bool events_is_news_search(const EventsOptions& options, std::string_view url);

// The distinct host names of the direct feeds, in table order.
std::vector<std::string_view> events_feed_hosts();

}  // namespace dk
