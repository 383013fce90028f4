// The built-in feed table and the news-search addresses.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "events/feed_table.hpp"

namespace dk {
namespace {

// Language and region parameters that close every news-search URL.
constexpr std::string_view kSuffix = "&hl=en-US&gl=US&ceid=US:en";

// The unreserved set is letters, digits and - . _ ~. Every other byte becomes %XX in upper case:
// spaces become %20, not '+', '+' itself is encoded, and multi-byte UTF-8 is encoded byte by byte.
// An empty query leaves only the base and the suffix.
TEST(NewsSearchUrl, EncodesEveryByteOutsideTheUnreservedSet) {
  const EventsOptions options;
  const std::string base = "https://news.google.com/rss/search?q=";
  const struct {
    std::string_view query;
    std::string_view encoded;
  } cases[] = {
      {"(\"natural gas\" OR LNG OR \"Henry Hub\") when:1d",
       "%28%22natural%20gas%22%20OR%20LNG%20OR%20%22Henry%20Hub%22%29%20when%3A1d"},
      {"S&P 500", "S%26P%20500"},
      {"\xC3\xA9", "%C3%A9"},
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a+b/c?d#e%f", "a%2Bb%2Fc%3Fd%23e%25f"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(events_news_search_url(options, c.query), base + std::string(c.encoded) + std::string(kSuffix))
        << c.query;
  }
}

// The search path "/rss/search?q=" is appended to whatever base the options hold.
TEST(NewsSearchUrl, UsesTheOptionsBase) {
  EventsOptions options;
  options.news_search_base = "http://127.0.0.1:9";
  EXPECT_EQ(events_news_search_url(options, "x y"), "http://127.0.0.1:9/rss/search?q=x%20y" + std::string(kSuffix));
}

TEST(DefaultFeeds, FortyFourRowsInTableOrderWithSearchesUnderThePrefix) {
  const EventsOptions options;
  const std::vector<FeedSource> feeds = events_default_feeds(options);
  ASSERT_EQ(feeds.size(), 44u);

  // Indices of the 24 rows fetched directly. Every other row must be a news search.
  const std::set<std::size_t> direct_rows = {2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                             14, 15, 16, 17, 19, 24, 25, 26, 37, 38, 42, 43};
  std::map<std::string, int> per_category;
  std::set<std::string> names;
  for (std::size_t i = 0; i < feeds.size(); ++i) {
    const FeedSource& f = feeds[i];
    const bool search = events_is_news_search(options, f.url);
    EXPECT_EQ(search, direct_rows.count(i) == 0) << i << " " << f.name << " " << f.url;
    // Every default address uses https.
    EXPECT_EQ(f.url.rfind("https://", 0), 0u) << f.url;
    if (search) {
      EXPECT_TRUE(f.url.ends_with(kSuffix)) << f.url;
    }
    ++per_category[f.category];
    EXPECT_TRUE(names.insert(f.name).second) << "repeated name " << f.name;
  }
  // 44 rows minus 24 direct rows leaves 20 searches. The category counts below also add up to 44.
  EXPECT_EQ(44 - static_cast<int>(direct_rows.size()), 20);
  EXPECT_EQ(per_category, (std::map<std::string, int>{{"geopolitics", 17},
                                                      {"monetary", 3},
                                                      {"macro", 4},
                                                      {"markets", 6},
                                                      {"energy", 5},
                                                      {"supply", 3},
                                                      {"metals", 4},
                                                      {"crypto", 2}}));

  EXPECT_EQ(feeds[0].name, "Reuters World");
  EXPECT_EQ(feeds[16].name, "Federal Reserve");
  EXPECT_EQ(feeds[16].category, "monetary");
  EXPECT_EQ(feeds[38].name, kMiningFeedName);
  EXPECT_EQ(feeds[43].name, "Cointelegraph");
  // Site-restricted queries are "site:{domain} {query}".
  EXPECT_EQ(feeds[0].url, events_news_search_url(options, "site:reuters.com world when:1d"));
  EXPECT_EQ(feeds[18].url, events_news_search_url(options, "site:home.treasury.gov when:1d"));
  EXPECT_EQ(feeds[32].url, events_news_search_url(options, "(\"natural gas\" OR LNG OR \"Henry Hub\") when:1d"));
  EXPECT_EQ(feeds[28].url, events_news_search_url(options, "(\"S&P 500 futures\" OR \"Nasdaq futures\" OR "
                                                           "\"Dow futures\" OR \"stock futures\") when:1d"));

  // Built anew, the same every time.
  const std::vector<FeedSource> again = events_default_feeds(options);
  for (std::size_t i = 0; i < feeds.size(); ++i) EXPECT_EQ(again[i].url, feeds[i].url);
}

// With every base overridden, all URLs move to loopback. Only those under the search base's
// /rss/search path count as searches.
TEST(DefaultFeeds, EveryAddressFollowsTheOptions) {
  EventsOptions options;
  options.news_search_base = "http://127.0.0.1:1";
  for (auto& [host, base] : options.feed_bases) base = "http://127.0.0.1:2/" + host;
  for (const FeedSource& f : events_default_feeds(options)) {
    EXPECT_EQ(f.url.rfind("http://127.0.0.1:", 0), 0u) << f.name << " " << f.url;
    EXPECT_EQ(events_is_news_search(options, f.url), f.url.rfind("http://127.0.0.1:1/rss/search?q=", 0) == 0);
  }
  // A different path under the same search base is not a search.
  EXPECT_FALSE(events_is_news_search(options, "http://127.0.0.1:1/rss/other"));
}

}  // namespace
}  // namespace dk
