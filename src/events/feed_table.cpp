/*
 * Holds the fixed list of default news feeds and builds their addresses. Each row is either a
 * direct feed, whose address is options.feed_base of its host followed by its path, or a news
 * search, whose query gets a "site:" prefix when the row names a domain and is then encoded by
 * events_news_search_url. events_default_feeds turns every row into a FeedSource in table order,
 * events_feed_hosts lists the direct feeds' hosts, and events_is_news_search recognises a search
 * address built on the same base.
 */
#include "events/feed_table.hpp"

#include <array>
#include <cstddef>

#include "core/text.hpp"

namespace dk {
namespace {

// One row: a direct feed has a host and a path; a search has a query and, when site-restricted, a domain.
struct Row {
  std::string_view name;
  std::string_view category;
  // Chooses how the two fields below are read: true for a search row, false for a direct feed.
  bool search;
  std::string_view host_or_site;  // direct: the feed's host; search: the restricting domain or empty
  // direct: the path appended to the host's base; search: the query text before encoding.
  std::string_view path_or_query;
};

// Adding a row means raising the 44: more initialisers than the size fail to compile, and fewer
// would leave default rows with empty fields.
constexpr std::array<Row, 44> kRows = {{
    {"Reuters World", "geopolitics", true, "reuters.com", "world when:1d"},
    {"AP News", "geopolitics", true, "apnews.com", "when:1d"},
    {"BBC World", "geopolitics", false, "feeds.bbci.co.uk", "/news/world/rss.xml"},
    {"Al Jazeera", "geopolitics", false, "www.aljazeera.com", "/xml/rss/all.xml"},
    {"BBC Middle East", "geopolitics", false, "feeds.bbci.co.uk", "/news/world/middle_east/rss.xml"},
    {"Guardian World", "geopolitics", false, "www.theguardian.com", "/world/rss"},
    {"France 24", "geopolitics", false, "www.france24.com", "/en/rss"},
    {"DW News", "geopolitics", false, "rss.dw.com", "/rdf/rss-en-all"},
    {"CNA (Asia)", "geopolitics", false, "www.channelnewsasia.com",
     "/api/v1/rss-outbound-feed?_format=xml&category=6511"},
    {"BBC Africa", "geopolitics", false, "feeds.bbci.co.uk", "/news/world/africa/rss.xml"},
    {"War on the Rocks", "geopolitics", false, "warontherocks.com", "/feed/"},
    {"CSIS", "geopolitics", false, "www.csis.org", "/analysis/feed"},
    {"Foreign Policy", "geopolitics", false, "foreignpolicy.com", "/feed/"},
    {"Atlantic Council", "geopolitics", false, "www.atlanticcouncil.org", "/feed/"},
    {"CrisisWatch", "geopolitics", false, "www.crisisgroup.org", "/rss"},
    {"IAEA", "geopolitics", false, "www.iaea.org", "/feeds/topnews"},
    {"Federal Reserve", "monetary", false, "www.federalreserve.gov", "/feeds/press_all.xml"},
    {"SEC", "monetary", false, "www.sec.gov", "/news/pressreleases.rss"},
    {"US Treasury", "monetary", true, "home.treasury.gov", "when:1d"},
    {"Pentagon", "geopolitics", false, "www.defense.gov",
     "/DesktopModules/ArticleCS/RSS.ashx?ContentType=1&Site=945&max=10"},
    {"Economic Data", "macro", true, "",
     "(CPI OR inflation OR GDP OR \"nonfarm payrolls\" OR \"jobs report\" OR \"economic data\") when:2d"},
    {"Rates / Bonds", "macro", true, "",
     "(\"treasury yield\" OR \"10-year yield\" OR \"bond market\" OR \"rate cut\" OR \"rate hike\" OR FOMC) when:2d"},
    {"Forex / USD", "macro", true, "",
     "(\"US dollar\" OR DXY OR forex OR \"exchange rate\" OR yen OR euro OR yuan) when:2d"},
    {"Bank Research", "macro", true, "",
     "(\"Goldman Sachs\" OR JPMorgan OR \"Morgan Stanley\") (forecast OR outlook OR recession) when:3d"},
    {"CNBC", "markets", false, "www.cnbc.com", "/id/100003114/device/rss/rss.html"},
    {"Yahoo Finance", "markets", false, "finance.yahoo.com", "/news/rssindex"},
    {"Seeking Alpha", "markets", false, "seekingalpha.com", "/market_currents.xml"},
    {"Reuters Business", "markets", true, "reuters.com", "business markets when:1d"},
    {"Index Futures", "markets", true, "",
     "(\"S&P 500 futures\" OR \"Nasdaq futures\" OR \"Dow futures\" OR \"stock futures\") when:1d"},
    {"Risk / Volatility", "markets", true, "",
     "(VIX OR \"market volatility\" OR \"risk off\" OR \"market selloff\" OR \"flight to safety\") when:2d"},
    {"Crude / OPEC", "energy", true, "",
     "(OPEC OR \"oil price\" OR \"crude oil\" OR WTI OR \"Brent crude\" OR \"oil production\") when:1d"},
    {"Reuters Energy", "energy", true, "reuters.com", "(oil OR gas OR energy) when:1d"},
    {"Natural Gas", "energy", true, "", "(\"natural gas\" OR LNG OR \"Henry Hub\") when:1d"},
    {"EIA / Inventories", "energy", true, "eia.gov", "(oil OR petroleum OR inventories) when:14d"},
    {"Nuclear / Uranium", "energy", true, "", "(\"nuclear power\" OR \"nuclear reactor\" OR uranium) when:3d"},
    {"Oil Supply Risk", "supply", true, "",
     "(\"oil supply\" OR \"oil tanker\" OR \"shipping disruption\" OR chokepoint OR refinery OR pipeline) when:2d"},
    {"Sanctions", "supply", true, "",
     "(sanctions OR embargo OR \"export ban\") (oil OR Russia OR Iran OR energy OR metals) when:2d"},
    {"gCaptain (maritime)", "supply", false, "gcaptain.com", "/feed/"},
    {kMiningFeedName, "metals", false, "www.mining.com", "/feed/"},
    {"Gold & Silver", "metals", true, "",
     "(\"gold price\" OR \"silver price\" OR \"precious metals\" OR bullion) when:2d"},
    {"Base Metals", "metals", true, "",
     "(LME OR \"copper price\" OR \"copper futures\" OR \"aluminum price\" OR \"zinc price\" OR \"nickel price\" OR "
     "\"base metals\") when:2d"},
    {"Bloomberg Commodities", "metals", true, "bloomberg.com", "(commodities OR metals OR mining) when:1d"},
    {"CoinDesk", "crypto", false, "www.coindesk.com", "/arc/outboundfeeds/rss/"},
    {"Cointelegraph", "crypto", false, "cointelegraph.com", "/rss"},
}};

// The same path both builds and recognises a search address, so changing it changes both.
constexpr std::string_view kSearchPath = "/rss/search";

}  // namespace

std::string events_news_search_url(const EventsOptions& options, std::string_view query) {
  std::string url = options.news_search_base;
  url += kSearchPath;
  url += "?q=";
  // The query is percent-encoded after "?q="; the parameters after it fix language and region to
  // US English.
  percent_encode_into(url, query);
  url += "&hl=en-US&gl=US&ceid=US:en";
  return url;
}

bool events_is_news_search(const EventsOptions& options, std::string_view url) {
  // Only the base and search path are checked as a prefix; whatever follows is not examined.
  return url.size() >= options.news_search_base.size() + kSearchPath.size() &&
         url.substr(0, options.news_search_base.size()) == options.news_search_base &&
         url.substr(options.news_search_base.size(), kSearchPath.size()) == kSearchPath;
}

std::vector<FeedSource> events_default_feeds(const EventsOptions& options) {
  std::vector<FeedSource> feeds;
  feeds.reserve(kRows.size());
  for (const Row& row : kRows) {
    std::string url;
    if (row.search) {
      std::string query;
      // Example: Reuters World gives the query "site:reuters.com world when:1d"; a row with an
      // empty domain, such as Economic Data, uses its query alone.
      if (!row.host_or_site.empty()) {
        query = "site:";
        query += row.host_or_site;
        query += ' ';
      }
      query += row.path_or_query;
      url = events_news_search_url(options, query);
    } else {
      // The path begins with '/', so it goes straight after whatever feed_base returns for the
      // host.
      url = options.feed_base(row.host_or_site);
      url += row.path_or_query;
    }
    // Name and category are copied into owned strings, since the row's views point into static
    // text.
    feeds.push_back(FeedSource{std::move(url), std::string(row.name), std::string(row.category)});
  }
  return feeds;
}

// Unique hosts of the direct rows in order of first appearance; feeds.bbci.co.uk, used by three
// rows, is listed once.
std::vector<std::string_view> events_feed_hosts() {
  std::vector<std::string_view> hosts;
  for (const Row& row : kRows) {
    if (row.search) continue;
    bool seen = false;
    // A linear search over the hosts found so far; seen stays true once a match turns up.
    for (const std::string_view h : hosts) seen = seen || h == row.host_or_site;
    if (!seen) hosts.push_back(row.host_or_site);
  }
  return hosts;
}

}  // namespace dk
