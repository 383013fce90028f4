// company_news and load_calendar through the router against a loopback search host and calendar host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "events/calendar.hpp"
#include "events/company_news.hpp"
#include "pipeline_support.hpp"

namespace dk::test {
namespace {

using namespace std::chrono_literals;

// search_target rebuilds the URL company_news will fetch for a query and strips the fake host's
// base, leaving the path and query that feeds.serve matches on; ctx is const inside this const
// method, hence the cast.
struct CompanyNews : PipelineFixture {
  std::string search_target(std::string_view trimmed) const {
    return events_news_search_url(events_options(const_cast<Context&>(ctx)), company_news_search_text(trimmed))
        .substr(feeds.base_url().size());
  }
  Answer news(std::string_view args) { return call_and_wait(router, "company_news", args, nullptr); }
};

// 102 items are served: 100 numbered stories, an upper-case repeat of story 99 that is dropped
// because the first copy by title stays, and an undated item. The undated one is stamped with kNow
// and so sorts first, story 99 follows, and the list is cut to 40. The tag is the trimmed query
// upper-cased, while the log prints the raw tag argument as None or Some(" aapl ").
TEST_F(CompanyNews, HeadlinesAreDedupedLabelledSortedAndCutTo40) {
  std::vector<Item> items;
  for (int k = 0; k < 100; ++k) items.push_back({"Apple story " + std::to_string(k), kNow - 1000 + k, ""});
  items.push_back({"APPLE STORY 99", kNow, ""});  // a repeat by title: the first copy stays
  items.push_back({"Apple undated", 0, ""});
  feeds.serve(search_target("Apple"), fakes::Reply::text(200, rss(items)));
  log::Capture capture;
  const std::vector<MarketEvent> got = events_of(news("{\"query\":\"  Apple \"}"));
  ASSERT_EQ(got.size(), 40u);
  EXPECT_EQ(got[0].title, "Apple undated");
  EXPECT_EQ(got[0].time, kNow);
  EXPECT_EQ(got[1].title, "Apple story 99");
  EXPECT_EQ(got[1].tags, (std::vector<std::string>{"APPLE"}));
  EXPECT_EQ(got[1].instrument, "APPLE");
  EXPECT_EQ(got[1].source, "Company news");
  EXPECT_EQ(got[1].category, "markets");
  EXPECT_EQ(got[1].id.rfind("Company news-", 0), 0u);
  EXPECT_NE(capture.text().find("[app_lib::events][INFO] company_news: 40 headlines for \"Apple\" tagged None"),
            std::string::npos)
      << capture.text();

  log::Capture tagged;
  const std::vector<MarketEvent> with_tag = events_of(news("{\"query\":\"Apple\",\"tag\":\" aapl \"}"));
  ASSERT_FALSE(with_tag.empty());
  EXPECT_EQ(with_tag[0].tags, (std::vector<std::string>{"AAPL"}));
  EXPECT_NE(tagged.text().find("company_news: 40 headlines for \"Apple\" tagged Some(\" aapl \")"), std::string::npos)
      << tagged.text();
}

// A 64-byte query padded with blanks passes after trimming, 65 bytes is refused, and a blank query
// answers "[]" without touching the feed host. The quoted query is sent wrapped in %22 with its
// inner quotes gone, right after "/rss/search?q=". A query with no served route fails.
TEST_F(CompanyNews, QueryEdges) {
  const std::string q64(64, 'a');
  feeds.serve(search_target(q64), fakes::Reply::text(200, rss({{"One", kNow - 1, "g"}})));
  feeds.serve(search_target("say \"hi\""), fakes::Reply::text(200, rss({{"Quoted", kNow - 1, "q"}})));
  EXPECT_EQ(news("{\"query\":\"   \"}"), ok("[]"));
  EXPECT_TRUE(feeds.seen().empty());
  EXPECT_EQ(events_of(news("{\"query\":\" " + q64 + " \"}")).size(), 1u);
  EXPECT_EQ(news("{\"query\":\"" + q64 + "b\"}"), error("query too long"));
  const std::vector<MarketEvent> quoted = events_of(news("{\"query\":\"say \\\"hi\\\"\"}"));
  ASSERT_EQ(quoted.size(), 1u);
  EXPECT_EQ(quoted[0].instrument, "SAY \"HI\"");
  EXPECT_EQ(search_target("say \"hi\"").find("%22say%20hi%22"), std::string("/rss/search?q=").size());
  const Answer missing = news("{\"query\":\"Nobody\"}");
  EXPECT_FALSE(missing.ok);
}

// An offset date converts to Unix seconds: 17:30 at -05:00 on 2024-01-07 is 22:30 UTC, 1704585600
// + 81000 = 1704666600; a bare or empty date gives 0, and null or absent forecast and previous
// become empty strings.
TEST(Calendar, RowsConvertWithTheirDatesOrZero) {
  const auto rows = calendar_from_body(
      "[{\"title\":\"CPI\",\"country\":\"USD\",\"date\":\"2024-01-07T17:30:00-05:00\",\"impact\":\"High\","
      "\"forecast\":\"0.3%\",\"previous\":null},"
      "{\"title\":\"BoE\",\"country\":\"GBP\",\"date\":\"2024-01-08T08:00:00+00:00\",\"impact\":\"Low\"},"
      "{\"title\":\"X\",\"country\":\"EUR\",\"date\":\"2024-01-08\",\"impact\":\"Holiday\"},"
      "{\"title\":\"Y\",\"country\":\"JPY\",\"date\":\"\",\"impact\":\"Low\"}]");
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(json_write_calendar_list(*rows),
            "[{\"time\":1704666600,\"currency\":\"USD\",\"title\":\"CPI\",\"impact\":\"High\",\"forecast\":\"0.3%\","
            "\"previous\":\"\"},{\"time\":1704700800,\"currency\":\"GBP\",\"title\":\"BoE\",\"impact\":\"Low\","
            "\"forecast\":\"\",\"previous\":\"\"},{\"time\":0,\"currency\":\"EUR\",\"title\":\"X\",\"impact\":"
            "\"Holiday\",\"forecast\":\"\",\"previous\":\"\"},{\"time\":0,\"currency\":\"JPY\",\"title\":\"Y\","
            "\"impact\":\"Low\",\"forecast\":\"\",\"previous\":\"\"}]");
}

// The calendar fetch goes to a local fake with a 300 ms timeout, so the hanging reply below ends
// as a failure quickly.
struct CalendarCall : PipelineFixture {
  fakes::HttpServer calendar;
  CalendarCall() {
    EventsOptions options = events_options(ctx);
    options.calendar_base = calendar.base_url();
    options.calendar_timeout = 300ms;
    set_events_options(ctx, options);
  }
};

// Each case replaces the route and checks the answer starts with the expected text; the hang's
// empty prefix always matches, so only its failure is checked. A row with an unreadable date and
// no impact counts as a decode error, and only the first request's User-Agent is checked.
TEST_F(CalendarCall, RepliesAndFailures) {
  fakes::Reply stall;
  stall.hang = true;
  struct Case {
    fakes::Reply reply;
    bool ok;
    std::string text;  // the answer, or the start of the error
  };
  const std::vector<Case> cases = {
      {fakes::Reply::json(200, "[]"), true, "[]"},
      {fakes::Reply::text(404, "nope"), false, "HTTP status client error (404"},
      {fakes::Reply::text(200, "<html>"), false, "error decoding response body: "},
      {fakes::Reply::json(200, "[{\"title\":\"CPI\",\"country\":\"USD\",\"date\":\"x\"}]"), false,
       "error decoding response body: "},
      {stall, false, ""},
  };
  for (const Case& c : cases) {
    calendar.on("GET", "/ff_calendar_thisweek.json", c.reply);
    const Answer answer = call_and_wait(router, "load_calendar", "{}", nullptr);
    EXPECT_EQ(answer.ok, c.ok) << answer.text;
    EXPECT_EQ(answer.text.rfind(c.text, 0), 0u) << answer.text;
  }
  const auto seen = calendar.requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].header("User-Agent"), std::string(kFeedUserAgent));
}

}  // namespace
}  // namespace dk::test
