// Feeds fetched from a loopback feed host: the fixtures in every format, error pages, stalls, compression,
// redirects, the body cap, foreign encodings and hostile documents.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "events/feed_fetch.hpp"
#include "expected_events.hpp"
#include "fakes/test_ca.hpp"
#include "fixtures.hpp"
#include "runtime/runtime.hpp"

namespace dk {
namespace {

using namespace std::chrono_literals;
using fakes::FeedServer;
using fakes::Reply;

// The exact User-Agent every feed request must carry, built from kProductWebAddress.
const std::string kUserAgent = "Mozilla/5.0 (compatible; dravenkol/0.2; +" + std::string(kProductWebAddress) + ")";

// Points the news-search base and every host in feed_bases at one loopback server. Each host name
// is kept as the first path segment, so different table rows arrive at different paths.
EventsOptions loopback_options(const FeedServer& server) {
  EventsOptions options;
  options.news_search_base = server.base_url();
  for (auto& [host, base] : options.feed_bases) base = server.base_url() + "/" + host;
  options.feed_timeout = 5s;
  return options;
}

// Builds a fresh client from the options on every call, so a changed extra_ca_file or feed_timeout
// takes effect. It waits for the fetch with block_on. A client that cannot be built is returned as
// a failure carrying its text.
Result<std::vector<MarketEvent>> fetch(const EventsOptions& options, std::string url, std::string name = "Feed",
                                       std::string category = "markets") {
  Result<HttpClient> client = events_http_client(options);
  if (!client) return fail(std::string(client.error()));
  FeedSource source{std::move(url), std::move(name), std::move(category)};
  return block_on(events_fetch_feed(*client, options, std::move(source)));
}

// A success turns into a marker with the event count. It never begins with an expected error
// prefix, so prefix checks fail with a readable message.
std::string error_of(const Result<std::vector<MarketEvent>>& r) {
  return r ? "<succeeded with " + std::to_string(r->size()) + " events>" : std::string(r.error());
}

// Builds a minimal one-item RSS 2.0 body. Only '&' is escaped, enough for the table's feed names
// used as titles.
std::string rss_with_title(const std::string& raw) {
  std::string title;
  for (const char c : raw) title += c == '&' ? std::string("&amp;") : std::string(1, c);
  return "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>c</title><item><title>" + title +
         "</title><guid>g</guid></item></channel></rss>";
}

TEST(FeedFetch, FixturesOfEveryFormatGiveTheirHeadlinesWithTheFeedUserAgent) {
  FeedServer server;
  const EventsOptions options = loopback_options(server);
  const std::vector<test::FixtureCase> cases = test::fixture_cases();
  for (const test::FixtureCase& c : cases) {
    // Served by path and query: the same path with another query is another feed.
    server.serve_file("/feeds/" + c.file + "?edition=us", test::fixture_path(c.file));
    server.serve("/feeds/" + c.file + "?edition=uk", Reply::text(200, "wrong edition"));
  }
  // Fixtures are fetched in table order. The loop at the end relies on this to line up each
  // recorded request with its case.
  for (const test::FixtureCase& c : cases) {
    const std::string url = server.url("/feeds/" + c.file + "?edition=us");
    const auto events = fetch(options, url, c.source.name, c.source.category);
    ASSERT_TRUE(events) << c.file << ": " << error_of(events);
    test::expect_same_events(*events, c.events, c.file);
  }
  const auto seen = server.seen();
  // One recorded request per fixture shows there were no retries and no extra requests, and each
  // target keeps its query.
  ASSERT_EQ(seen.size(), cases.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].target, "/feeds/" + cases[i].file + "?edition=us");
    EXPECT_EQ(seen[i].user_agent, kUserAgent);
  }
}

// Each row is served at its own URL with the loopback base cut off. This works only because
// loopback_options put every base under the server.
TEST(FeedFetch, EveryRowOfTheTableReachesTheLoopbackHost) {
  FeedServer server;
  const EventsOptions options = loopback_options(server);
  const std::vector<FeedSource> feeds = events_default_feeds(options);
  for (const FeedSource& f : feeds) {
    const std::string target = f.url.substr(server.base_url().size());
    server.serve(target, Reply::text(200, rss_with_title(f.name)));
  }
  Result<HttpClient> client = events_http_client(options);
  ASSERT_TRUE(client);
  for (const FeedSource& f : feeds) {
    const auto events = block_on(events_fetch_feed(*client, options, f));
    ASSERT_TRUE(events) << f.name << ": " << error_of(events);
    ASSERT_EQ(events->size(), 1u);
    // The reply's title is the row's name, so a row sent to another row's path would show the
    // wrong title.
    EXPECT_EQ((*events)[0].title, f.name);  // each row got its own reply, search rows told apart by query
    EXPECT_EQ((*events)[0].source, f.name);
    EXPECT_EQ((*events)[0].category, f.category);
  }
  // Exactly one request per row.
  EXPECT_EQ(server.seen().size(), feeds.size());
}

// The HTTP status alone does not decide success. HTML error pages, JSON without items, plain text
// and an empty body all fail with the parser's prefix, while a 500 whose body is a feed succeeds.
TEST(FeedFetch, ErrorPagesAndBodiesThatAreNoFeedFailWithTheParsersText) {
  FeedServer server;
  const EventsOptions options = loopback_options(server);
  const std::string html = test::fixture("not_a_feed.html");
  Reply not_found = Reply::text(404, html);
  not_found.headers = {{"Content-Type", "text/html"}};
  server.serve("/404", not_found);
  Reply broken = Reply::text(500, "<html><body><h1>Internal Server Error</h1></body></html>");
  server.serve("/500", broken);
  server.serve("/json", Reply::json(200, R"({"status":"ok"})"));
  server.serve("/plain", Reply::text(200, "hello"));
  server.serve("/empty", Reply::text(200, ""));
  for (const std::string target : {"/404", "/500", "/json", "/plain", "/empty"}) {
    const auto events = fetch(options, server.url(target));
    ASSERT_FALSE(events) << target;
    EXPECT_EQ(error_of(events).rfind("feed could not be read: ", 0), 0u) << target << ": " << error_of(events);
  }
  // A 500 whose body is a feed is read like any other body.
  server.serve("/500-feed", Reply::text(500, rss_with_title("still a feed")));
  const auto events = fetch(options, server.url("/500-feed"));
  ASSERT_TRUE(events) << error_of(events);
  EXPECT_EQ(events->at(0).title, "still a feed");
}

// feed_timeout limits the whole request, not the gap between bytes. The trickle sends 4 bytes
// every 50 ms, far inside 300 ms, yet still fails. Its body is about 127 bytes, so it would need
// roughly 32 chunks, or 1.6 s.
TEST(FeedFetch, AStallPastTheLimitFailsWithTheClientsText) {
  FeedServer server;
  EventsOptions options = loopback_options(server);
  options.feed_timeout = 300ms;
  Reply stall;
  stall.hang = true;
  server.serve("/stall", stall);
  Reply trickle = Reply::text(200, rss_with_title("slow"));
  trickle.trickle_bytes = 4;
  trickle.trickle_interval = 50ms;  // the whole body would take seconds
  server.serve("/trickle", trickle);
  for (const std::string target : {"/stall", "/trickle"}) {
    const auto started = std::chrono::steady_clock::now();
    const auto events = fetch(options, server.url(target));
    ASSERT_FALSE(events) << target;
    EXPECT_EQ(error_of(events).rfind("request timed out after 300 ms for url (", 0), 0u) << error_of(events);
    // Returning well under 10 s shows the fetch gives up near the limit instead of waiting for the
    // full body.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  }
}

// Both gzip and deflate bodies are decoded before parsing.
TEST(FeedFetch, CompressedBodiesAreDecoded) {
  FeedServer server;
  const EventsOptions options = loopback_options(server);
  for (const auto encoding : {fakes::BodyEncoding::gzip, fakes::BodyEncoding::deflate}) {
    Reply reply = Reply::text(200, test::fixture("rss20.xml"));
    reply.encoding = encoding;
    server.serve("/gz", reply);
    const auto events = fetch(options, server.url("/gz"), "CNBC");
    ASSERT_TRUE(events) << error_of(events);
    // Four events: one fewer than the five entries parse_feed returns for this file.
    EXPECT_EQ(events->size(), 4u);
  }
}

// /hop/i redirects to /hop/i-1 and /hop/1 redirects to /feed. /hop/10 is therefore ten redirects,
// which is allowed, and /hop/11 is eleven, which is refused. The 301 and 302 codes alternate along
// the chain.
TEST(FeedFetch, RedirectsAreFollowedUpToTenToHttpOnly) {
  FeedServer server;
  const EventsOptions options = loopback_options(server);
  server.serve("/feed", Reply::text(200, rss_with_title("arrived")));
  // A chain of n redirects ending at the feed.
  for (int i = 1; i <= 11; ++i) {
    const std::string next = i == 1 ? "/feed" : "/hop/" + std::to_string(i - 1);
    server.serve("/hop/" + std::to_string(i), Reply::redirect(i % 2 == 0 ? 301 : 302, next));
  }
  const auto ten = fetch(options, server.url("/hop/10"));
  ASSERT_TRUE(ten) << error_of(ten);
  EXPECT_EQ(ten->at(0).title, "arrived");
  const auto eleven = fetch(options, server.url("/hop/11"));
  EXPECT_EQ(error_of(eleven).rfind("too many redirects (more than 10)", 0), 0u) << error_of(eleven);

  // Redirects to file and ftp addresses must fail. Only failure is checked, not the text.
  server.serve("/to-file", Reply::redirect(302, "file:///etc/passwd"));
  server.serve("/to-ftp", Reply::redirect(302, "ftp://127.0.0.1/feed"));
  for (const std::string target : {"/to-file", "/to-ftp"}) {
    const auto events = fetch(options, server.url(target));
    EXPECT_FALSE(events) << target;
  }
}

// The padding alone equals kFeedMaxBodyBytes, so the body exceeds the cap by the length of the
// feed and the comment markers. The gzip copy is small on the wire, so the check must happen after
// decoding.
TEST(FeedFetch, BodiesOverEightMebibytesAfterDecodingFail) {
  FeedServer server;
  const EventsOptions options = loopback_options(server);
  const std::string big = rss_with_title("big") + "<!--" + std::string(kFeedMaxBodyBytes, ' ') + "-->";
  server.serve("/big", Reply::text(200, big));
  Reply bomb = Reply::text(200, big);
  bomb.encoding = fakes::BodyEncoding::gzip;  // small on the wire, over the cap once decoded
  server.serve("/bomb", bomb);
  const std::string expected = "the response body is larger than the limit of " +
                               std::to_string(kFeedMaxBodyBytes) + " bytes";
  for (const std::string target : {"/big", "/bomb"}) {
    const auto events = fetch(options, server.url(target));
    EXPECT_EQ(error_of(events).rfind(expected, 0), 0u) << error_of(events);
  }
}

// The latin1 charset is given by the Content-Type header. The windows1252 fixture is served
// without a charset, and the hinted body has no declaration, so its quoted header charset decides.
TEST(FeedFetch, ForeignEncodingsAndBadBytesBecomeValidUtf8) {
  FeedServer server;
  const EventsOptions options = loopback_options(server);
  server.serve_file("/latin1", test::fixture_path("latin1.xml"), "application/rss+xml; charset=ISO-8859-1");
  server.serve_file("/cp1252", test::fixture_path("windows1252.xml"));
  server.serve_file("/bad", test::fixture_path("invalid_utf8.xml"));
  // No declaration: the charset of the reply's Content-Type decides.
  server.serve("/hinted", Reply{200, {{"Content-Type", "text/xml; charset=\"windows-1252\""}},
                                "<rss><channel><item><title>na\xefve</title></item></channel></rss>"});

  const auto latin1 = fetch(options, server.url("/latin1"));
  ASSERT_TRUE(latin1) << error_of(latin1);
  EXPECT_EQ(latin1->at(0).title, "Caf\xC3\xA9 prices in S\xC3\xA3o Paulo");
  EXPECT_EQ(latin1->at(0).summary, "\xC2\xABQuoted\xC2\xBB");

  const auto cp1252 = fetch(options, server.url("/cp1252"));
  ASSERT_TRUE(cp1252) << error_of(cp1252);
  EXPECT_EQ(cp1252->at(0).title, "\xE2\x80\x9CSmart\xE2\x80\x9D quotes \xE2\x80\x93 and \xE2\x82\xAC euro");

  const auto hinted = fetch(options, server.url("/hinted"));
  ASSERT_TRUE(hinted) << error_of(hinted);
  // Read as windows-1252, the single byte EF becomes the two-byte UTF-8 sequence C3 AF.
  EXPECT_EQ(hinted->at(0).title, "na\xC3\xAFve");

  const auto bad = fetch(options, server.url("/bad"));
  ASSERT_TRUE(bad) << error_of(bad);
  const MarketEvent& e = bad->at(0);
  // Only a prefix is pinned. The rest of the title must merely be valid UTF-8.
  EXPECT_EQ(e.title.rfind("Bad \xEF\xBF\xBD byte and cut \xEF\xBF\xBD", 0), 0u) << e.title;
  EXPECT_TRUE(is_valid_utf8(e.title));
  EXPECT_TRUE(is_valid_utf8(e.id));
  ASSERT_TRUE(e.summary);
  EXPECT_TRUE(is_valid_utf8(*e.summary));

  // Every headline survives the archive: written and read back unchanged.
  std::vector<MarketEvent> all;
  // Round trip: write the archive, read it back and write it again. The two texts must match, so
  // repaired strings survive JSON unchanged.
  for (const auto* list : {&*latin1, &*cp1252, &*hinted, &*bad}) all.insert(all.end(), list->begin(), list->end());
  const std::string archive = json_write_event_archive(all);
  const Result<std::vector<MarketEvent>> back = json_read_event_archive(archive);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(json_write_event_archive(*back), archive);
}

// Entity references stay in the text exactly as written. The server seeing only the two feed
// requests shows nothing else was fetched from it.
TEST(FeedFetch, DeclaredEntitiesAreNeverExpandedNorFetched) {
  FeedServer server;
  const EventsOptions options = loopback_options(server);
  server.serve_file("/laughs", test::fixture_path("billion_laughs.xml"));
  server.serve_file("/xxe", test::fixture_path("external_entity.xml"));

  const auto laughs = fetch(options, server.url("/laughs"));
  ASSERT_TRUE(laughs) << error_of(laughs);
  ASSERT_EQ(laughs->size(), 1u);
  EXPECT_EQ(laughs->at(0).title, "&lol9;");  // left as written

  const auto xxe = fetch(options, server.url("/xxe"));
  ASSERT_TRUE(xxe) << error_of(xxe);
  ASSERT_EQ(xxe->size(), 1u);
  EXPECT_EQ(xxe->at(0).title, "Leak &secret; here");
  EXPECT_EQ(xxe->at(0).summary, "&remote;");
  EXPECT_EQ(server.seen().size(), 2u);
}

TEST(FeedFetch, TransportFailuresCarryTheClientsText) {
  FeedServer server;
  EventsOptions options = loopback_options(server);
  const std::string closed = server.base_url();
  // The base is read before stopping, so the address is a port with no listener.
  server.http().stop();
  const std::string refused = error_of(fetch(options, closed + "/feed"));
  EXPECT_EQ(refused.rfind("could not connect: connection refused", 0), 0u) << refused;
  // Text that is not a URL fails without any connection.
  EXPECT_FALSE(fetch(options, "not an address"));
}

// A TLS feed signed by the test CA fails with the default trust store. It succeeds once
// extra_ca_file names the CA, which works because fetch builds a new client each time.
TEST(FeedFetch, TlsFeedsAreTrustedThroughTheExtraCaOnly) {
  FeedServer server(fakes::HttpServer::Options{.tls = true});
  server.serve("/feed", Reply::text(200, rss_with_title("secure")));
  EventsOptions options = loopback_options(server);
  EXPECT_FALSE(fetch(options, server.url("/feed")));  // the test CA is unknown to the system store
  options.extra_ca_file = fakes::TestCa::instance().ca_file();
  const auto events = fetch(options, server.url("/feed"));
  ASSERT_TRUE(events) << error_of(events);
  EXPECT_EQ(events->at(0).title, "secure");
}

}  // namespace
}  // namespace dk
