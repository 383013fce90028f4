// load_events through the router against loopback feeds, a chat-completions fake and a weather fake: the order of
// feeds, the filters, the batches, the archive and one refresh at a time.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "pipeline_support.hpp"
#include "support/fifo.hpp"

namespace dk::test {
namespace {

using namespace std::chrono_literals;

// Titles in answer order, so one comparison checks both which events came back and their order.
std::vector<std::string> titles(const std::vector<MarketEvent>& events) {
  std::vector<std::string> out;
  for (const MarketEvent& e : events) out.push_back(e.title);
  return out;
}

TEST_F(PipelineFixture, FeedsInFinishOrderModelVerdictsAndWeatherEndInTheArchiveAndTheAnswer) {
  // BBC World finishes last: its copy of the shared headline loses to Al Jazeera's.
  serve_feed("BBC World", {{"OPEC Weighs Deeper Cuts", kNow - 60, "bbc-1"}, {"Football final tonight", kNow - 30, "bbc-2"}},
             600ms);
  // The same headline in another case: the copies merge, and the copy from the feed that finished
  // first, Al Jazeera, is kept with its own lower-case title.
  serve_feed("Al Jazeera", {{"opec weighs deeper cuts", kNow - 60, "aj-1"}});
  // The verdict array sits inside prose and is still parsed; index 0 (the football headline) is
  // dropped, index 1 is kept, its ticker "cl" becomes CL and its theme becomes the tag oil-supply.
  llm.on("POST", "/v1/chat/completions", [](const fakes::ReceivedRequest&) {
    return chat_content(
        "Here you go: [{\"i\":0,\"relevant\":false},{\"i\":1,\"relevant\":true,\"tickers\":[\"cl\"],"
        "\"themes\":[\"Oil-Supply\"],\"reason\":\"supply cut\"}] hope it helps");
  });
  std::string alerts = "{\"features\":[";
  // Twenty Winter Storm alerts with distinct ids but one event and area, then three Hurricane
  // alerts with no area or time; each group ends as one event, hence 2 new alerts in the log.
  for (int k = 0; k < 20; ++k) {
    alerts += "{\"id\":\"ws" + std::to_string(k) +
              "\",\"properties\":{\"event\":\"Winter Storm Warning\",\"areaDesc\":\"Erie, NY; Niagara, NY\","
              "\"sent\":\"2027-01-15T06:00:00-01:00\"}},";
  }
  for (int k = 0; k < 3; ++k) {
    alerts += "{\"id\":\"hu" + std::to_string(k) + "\",\"properties\":{\"event\":\"Hurricane Warning\"}}";
    // A comma only between hurricane items; the last winter item already ends with one.
    alerts += k < 2 ? "," : "";
  }
  alerts += "]}";
  weather.on("GET", "/alerts/active", fakes::Reply::json(200, alerts));

  log::Capture capture;
  const std::vector<MarketEvent> answer = events_of(load());

  // Newest first: the undated hurricane takes kNow, the headline is kNow - 60, and the storm title
  // adds the first area of areaDesc.
  ASSERT_EQ(titles(answer),
            (std::vector<std::string>{"Hurricane Warning", "opec weighs deeper cuts", "Winter Storm Warning \u2014 Erie, NY"}));
  const MarketEvent& opec = answer[1];
  EXPECT_EQ(opec.source, "Al Jazeera");
  EXPECT_EQ(opec.instrument, "CL");
  EXPECT_EQ(opec.reason, "supply cut");
  EXPECT_NE(std::find(opec.tags.begin(), opec.tags.end(), "oil-supply"), opec.tags.end());
  EXPECT_EQ(answer[0].time, kNow);  // undated alert
  EXPECT_EQ(answer[2].time, kNow - 3600);
  EXPECT_EQ(answer[2].tags, (std::vector<std::string>{"NG", "natgas"}));
  EXPECT_EQ(archive().size(), 3u);
  // The file equals a fresh serialization of what it holds, so it is written in the writer's own
  // format.
  EXPECT_EQ(read_file(dir.path() / "events.json"), json_write_event_archive(archive()));

  const std::string log = capture.text();
  EXPECT_NE(log.find("[app_lib::events][INFO] weather: added 2 new NWS alerts"), std::string::npos) << log;
  EXPECT_NE(log.find("[app_lib::events][INFO] relevance: 3 new headlines archived"), std::string::npos) << log;
  // Guardian World has no served target; its failure is only warned and the refresh still answers.
  EXPECT_NE(log.find("[app_lib::events][WARN] feed Guardian World failed: "), std::string::npos) << log;

  const auto asked = weather.requests();
  ASSERT_EQ(asked.size(), 1u);
  // Only actual alerts of Severe or Extreme severity are asked for, as GeoJSON, with the feed user
  // agent.
  EXPECT_EQ(asked[0].target, "/alerts/active?status=actual&severity=Severe,Extreme");
  EXPECT_EQ(asked[0].header("Accept"), "application/geo+json");
  EXPECT_EQ(asked[0].header("User-Agent"), std::string(kFeedUserAgent));

  // The model request: four keys in byte order, the prompt as the system message, no key configured so no header.
  const auto chats = llm.requests();
  ASSERT_EQ(chats.size(), 1u);
  const json::Value body = json::Value::parse(chats[0].body).value();
  EXPECT_EQ(chats[0].body.substr(0, 12), "{\"messages\":");
  EXPECT_NE(chats[0].body.find("\"model\":\"test-model\",\"stream\":false,\"temperature\":0.1}"), std::string::npos)
      << chats[0].body;
  // Both headlines go in one batch, numbered from 0, newest first.
  EXPECT_EQ(body.find("messages")->as_array()[1].find("content")->as_string(),
            "0. Football final tonight\n1. opec weighs deeper cuts");
  EXPECT_FALSE(chats[0].header("Authorization"));

  // The second refresh: what was kept is archived and not judged again; the dropped headline is judged again.
  const std::vector<MarketEvent> again = events_of(load());
  EXPECT_EQ(titles(again), titles(answer));
  const auto later = llm.requests();
  ASSERT_EQ(later.size(), 2u);
  // Only the headline the model called irrelevant is sent again.
  EXPECT_EQ(json::Value::parse(later[1].body).value().find("messages")->as_array()[1].find("content")->as_string(),
            "0. Football final tonight");
}

TEST_F(PipelineFixture, AtMostTwelveFeedsAreInFlight) {
  // 44 feeds of 150 ms each: four rounds of at most 12, never one round of 44.
  const auto all = events_default_feeds(events_options(ctx));
  ASSERT_EQ(all.size(), 44u);
  for (const FeedSource& feed : all) {
    fakes::Reply reply = fakes::Reply::text(200, rss({}));
    reply.delay = 150ms;
    feeds.serve(feed.url.substr(feeds.base_url().size()), reply);
  }
  // With AI off relevance uses the keyword fallback, so no chat request adds time.
  config_set_ai_enabled(ctx, false);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(load().ok);
  // 600 ms is four waves of 150 ms; all 44 at once would take about one wave.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 600ms);
  // 44 requests reached the feed server, as many as there are rows.
  EXPECT_EQ(feeds.seen().size(), 44u);
}

TEST_F(PipelineFixture, TwentyFiveNewHeadlinesAreJudgedInBatchesOfTwelveTwelveAndOne) {
  std::vector<Item> items;
  // Time kNow - k makes headline 0 the newest and headline 24 the oldest.
  for (int k = 0; k < 25; ++k) items.push_back({"Crude headline " + std::to_string(k), kNow - k, "c" + std::to_string(k)});
  serve_feed("CNBC", items);
  std::atomic<int> call{0};
  llm.on("POST", "/v1/chat/completions", [&](const fakes::ReceivedRequest& request) {
    ++call;
    // The reply holds one relevant verdict per numbered line, so every batch lines up whatever its
    // size.
    return chat_content(all_relevant(user_lines(request)));
  });
  const std::vector<MarketEvent> answer = events_of(load());
  EXPECT_EQ(answer.size(), 25u);
  const auto chats = llm.requests();
  // 25 = 12 + 12 + 1: a batch holds at most twelve headlines.
  ASSERT_EQ(chats.size(), 3u);
  EXPECT_EQ(user_lines(chats[0]), 12u);
  EXPECT_EQ(user_lines(chats[1]), 12u);
  EXPECT_EQ(user_lines(chats[2]), 1u);
  // Batches in list order: the newest headline opens the first.
  const std::string first = json::Value::parse(chats[0].body).value().find("messages")->as_array()[1].find("content")->as_string();
  EXPECT_EQ(first.substr(0, 20), "0. Crude headline 0\n");
}

TEST_F(PipelineFixture, TheArchiveWindowKeepsExactlyOneDayAndTheAnswerIsCutTo500) {
  std::vector<MarketEvent> old;
  // 800 events 10 s apart reach back only to kNow - 7990, well inside the day.
  for (int k = 0; k < 800; ++k) old.push_back(archived("a" + std::to_string(k), kNow - k * 10));
  // Exactly 86400 s old is kept and 86401 s is dropped: 800 + 1 = 801 saved.
  old.push_back(archived("edge", kNow - 86400));
  old.push_back(archived("gone", kNow - 86401));
  write_archive(old);
  const std::vector<MarketEvent> answer = events_of(load());
  // The answer is capped at 500 while the archive keeps all 801.
  EXPECT_EQ(answer.size(), 500u);
  const std::vector<MarketEvent> saved = archive();
  ASSERT_EQ(saved.size(), 801u);
  // The oldest kept event sits last in the saved archive.
  EXPECT_EQ(saved.back().id, "edge");
  const std::string text = read_file(dir.path() / "events.json");
  // Saved compactly: no newlines and no space after commas.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.find(", "), std::string::npos);
  // The save's temporary file is gone after a successful save.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "events.json.tmp"));
}

TEST_F(PipelineFixture, AFailedSaveLeavesTheOldArchiveWholeAndStillAnswers) {
  write_archive({archived("kept", kNow - 5)});
  const std::string before = read_file(dir.path() / "events.json");
  // A folder where the temporary file should go makes the write fail.
  std::filesystem::create_directory(dir.path() / "events.json.tmp");
  serve_feed("CNBC", {{"Fed holds rates", kNow - 1, "f1"}});
  config_set_ai_enabled(ctx, false);
  log::Capture capture;
  const std::vector<MarketEvent> answer = events_of(load());
  // The new headline at kNow - 1 comes before the archived one at kNow - 5; both are answered
  // although the save failed.
  EXPECT_EQ(titles(answer), (std::vector<std::string>{"Fed holds rates", "archived kept"}));
  EXPECT_EQ(answer.size(), 2u);
  // The failed save left events.json byte for byte as before.
  EXPECT_EQ(read_file(dir.path() / "events.json"), before);
  EXPECT_NE(capture.text().find("[WARN] event archive: save failed: "), std::string::npos) << capture.text();
}

TEST_F(PipelineFixture, AnArchiveThatIsNotAFileLoadsEmptyAndTheRefreshStillAnswers) {
  const auto path = dir.path() / "events.json";
  // Each case puts something other than a regular file at events.json before the load.
  struct Case {
    const char* what;
    std::function<void()> make;
    bool save_fails;  // a folder cannot be replaced by the new archive; a FIFO can
  };
  const std::vector<Case> cases = {
      {"folder", [&] { write_file(path / "keep.txt", "someone's file"); }, true},
      {"fifo", [&] { make_fifo(path); }, false},
  };
  serve_feed("CNBC", {{"Fed holds rates", kNow - 1, "f1"}});
  config_set_ai_enabled(ctx, false);
  for (const Case& c : cases) {
    // Clears whatever the previous case left at the path.
    std::filesystem::remove_all(path);
    c.make();
    log::Capture capture;
    Answer answer;
    {
      // The watch covers only the load; the load must not have waited on the FIFO.
      FifoWatch watch(path);
      answer = load();
      EXPECT_FALSE(watch.reader_waited()) << c.what << ": the load waited on the FIFO";
    }
    EXPECT_TRUE(answer.ok) << c.what << ": " << answer.text;
    // A failed answer has no events to check, so the case stops after its failure is recorded.
    if (!answer.ok) continue;
    EXPECT_EQ(titles(events_of(answer)), (std::vector<std::string>{"Fed holds rates"})) << c.what;
    // No log line may mention a throw while reading or saving.
    EXPECT_EQ(capture.text().find("threw"), std::string::npos) << c.what << ": " << capture.text();
    const bool warned = capture.text().find("[WARN] event archive: save failed: ") != std::string::npos;
    EXPECT_EQ(warned, c.save_fails) << c.what << ": " << capture.text();
    // The folder keeps its file; the FIFO is replaced by an archive holding the new headline.
    if (c.save_fails) {
      EXPECT_EQ(read_file(path / "keep.txt"), "someone's file") << c.what;
    } else {
      EXPECT_EQ(titles(archive()), (std::vector<std::string>{"Fed holds rates"})) << c.what;
    }
  }
}

TEST_F(PipelineFixture, ACallDuringARefreshWaitsForItsAnswerAndFetchesNothing) {
  serve_feed("CNBC", {{"Oil jumps", kNow - 1, "o1"}});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The model call holds the first refresh until release, at most 3 s, so the second load arrives
  // while it runs.
  llm.on("POST", "/v1/chat/completions", [released](const fakes::ReceivedRequest&) {
    released.wait_for(std::chrono::seconds(3));
    return chat_content(all_relevant(1));
  });
  auto first = std::async(std::launch::async, [&] { return load(); });
  // Waits until the first refresh has reached the model, so it is in flight.
  ASSERT_TRUE(llm.wait_for_requests(1));
  // A different universe argument still starts no refresh of its own.
  auto second = std::async(std::launch::async, [&] { return load("{\"universe\":[{\"symbol\":\"AAPL\",\"name\":\"Apple\"}]}"); });
  // Gives the second call time to arrive before the first is released.
  std::this_thread::sleep_for(200ms);
  release.set_value();
  const Answer a = first.get();
  const Answer b = second.get();
  EXPECT_TRUE(a.ok) << a.text;
  // Same answer for both, and one model call, one weather request and one CNBC fetch show the
  // second fetched nothing.
  EXPECT_EQ(a, b);
  EXPECT_EQ(llm.request_count(), 1u);
  EXPECT_EQ(weather.request_count(), 1u);
  std::size_t cnbc = 0;
  for (const auto& seen : feeds.seen()) cnbc += seen.target == feed_target("CNBC");
  EXPECT_EQ(cnbc, 1u);
}

TEST_F(PipelineFixture, AnArchivedTitleFromAnotherFeedIsNotJudgedAgain) {
  write_archive({archived("other-id", kNow - 100, "Gold hits record")});
  // Same words in another case under another id: the new headline is matched by title and dropped,
  // leaving the archived event.
  serve_feed("CNBC", {{"GOLD HITS RECORD", kNow - 50, "new-id"}});
  config_set_ai_enabled(ctx, false);
  const std::vector<MarketEvent> answer = events_of(load());
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0].id, "other-id");
}

TEST_F(PipelineFixture, UndatedHeadlinesTakeTheRefreshTimeBeforeTheCap) {
  std::vector<Item> items;
  for (int k = 0; k < 400; ++k) items.push_back({"Oil story " + std::to_string(k), kNow - 1000 - k, "d" + std::to_string(k)});
  // rss() writes no pubDate for time 0.
  items.push_back({"Oil undated", 0, "u1"});
  serve_feed("CNBC", items);
  config_set_ai_enabled(ctx, false);
  const std::vector<MarketEvent> answer = events_of(load());
  // Cut to 300; the undated item took kNow, newer than all 400, so the cut keeps it first.
  ASSERT_EQ(answer.size(), 300u);
  EXPECT_EQ(answer[0].title, "Oil undated");
  EXPECT_EQ(answer[0].time, kNow);
}

TEST_F(PipelineFixture, ArchivedIdsDropAfterTheCapSoFewerThan300AreJudged) {
  std::vector<Item> items;
  std::vector<MarketEvent> old;
  for (int k = 0; k < 450; ++k) items.push_back({"Crude item " + std::to_string(k), kNow - 10 - k, "x" + std::to_string(k)});
  // The 50 newest are archived already (same ids, other titles): 250 of the first 300 are left.
  for (int k = 0; k < 50; ++k) old.push_back(archived("x" + std::to_string(k), kNow - 10 - k, "seen " + std::to_string(k)));
  write_archive(old);
  serve_feed("CNBC", items);
  config_set_ai_enabled(ctx, false);
  log::Capture capture;
  const std::vector<MarketEvent> answer = events_of(load());
  EXPECT_EQ(answer.size(), 300u);
  EXPECT_NE(capture.text().find("relevance: 250 new headlines archived"), std::string::npos) << capture.text();
}

TEST_F(PipelineFixture, ArchivedAlertsAreNotAddedOrCountedAgain) {
  // The id an alert with feature id h is given, so h is already archived.
  write_archive({archived("wx-h", kNow - 100, "Hurricane Warning")});
  weather.on("GET", "/alerts/active",
             fakes::Reply::json(200, "{\"features\":[{\"id\":\"h\",\"properties\":{\"event\":\"Hurricane Warning\"}},"
                                     "{\"id\":\"h2\",\"properties\":{\"event\":\"Hurricane Warning\"}},"
                                     "{\"id\":\"f\",\"properties\":{\"event\":\"Freeze Warning\"}}]}"));
  log::Capture capture;
  const std::vector<MarketEvent> answer = events_of(load());
  // h and h2 share the event and become the archived one; only the Freeze Warning is new.
  ASSERT_EQ(answer.size(), 2u);
  // The new undated freeze alert takes kNow and so comes first.
  EXPECT_EQ(answer[0].id, "wx-f");
  EXPECT_EQ(answer[1].id, "wx-h");
  // The archived alert keeps its archived time rather than the refresh time.
  EXPECT_EQ(answer[1].time, kNow - 100);
  EXPECT_NE(capture.text().find("weather: added 1 new NWS alerts"), std::string::npos) << capture.text();
}

TEST_F(PipelineFixture, WeatherFailuresAreWarnedAndTheRefreshGoesOn) {
  // A server error and a body that is not JSON: each is warned and the load still answers.
  const std::vector<std::pair<fakes::Reply, std::string>> cases = {
      {fakes::Reply::text(503, "busy"), "weather: NWS fetch failed: HTTP status server error (503"},
      {fakes::Reply::text(200, "<html>"), "weather: NWS fetch failed: error decoding response body: "},
  };
  for (const auto& [reply, expected] : cases) {
    weather.on("GET", "/alerts/active", reply);
    log::Capture capture;
    EXPECT_TRUE(load().ok);
    EXPECT_NE(capture.text().find(expected), std::string::npos) << capture.text();
  }
  // A weather reply that never comes ends at the 300 ms timeout set below and is warned like the
  // others.
  fakes::Reply stall;
  stall.hang = true;
  weather.on("GET", "/alerts/active", stall);
  EventsOptions options = events_options(ctx);
  options.weather_timeout = 300ms;
  set_events_options(ctx, options);
  log::Capture capture;
  EXPECT_TRUE(load().ok);
  EXPECT_NE(capture.text().find("weather: NWS fetch failed: "), std::string::npos) << capture.text();
}

}  // namespace
}  // namespace dk::test
