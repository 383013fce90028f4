/*
 * Builds a complete events back end on loopback for each refresh test. PipelineFixture's members
 * are built in declaration order: scratch folder, app over it, three fake servers, environment,
 * context, then a router holding the events commands on that context. Its constructor then points
 * the model, every feed, the news search and the weather service at those fakes, with a clock
 * frozen at kNow. A test serves RSS built by rss() through serve_feed, scripts model replies with
 * chat_content or all_relevant, seeds events.json with write_archive and archived, calls load, and
 * reads results back with events_of and archive.
 */
#pragma once
// Shared by the refresh tests: a back end of its own (context, router with the events commands, an app whose data
// folder is a scratch folder), loopback feed, model and weather hosts, a fixed clock, and RSS and reply builders.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/log.hpp"
#include "events/commands.hpp"
#include "events/events_state.hpp"
#include "events/feed_table.hpp"
#include "fakes/feed_server.hpp"
#include "fakes/http_server.hpp"
#include "framework/app_handle.hpp"
#include "framework/router.hpp"
#include "records/json_value.hpp"
#include "records/news.hpp"
#include "settings/config_state.hpp"
#include "settings/llm_probe.hpp"
#include "support/answer.hpp"
#include "support/loopback.hpp"
#include "support/temp_dir.hpp"
#include "support/test_env.hpp"

namespace dk::test {

// The frozen refresh time returned by unix_now; tests write every timestamp as an offset from it,
// such as kNow - 60 for a headline a minute old.
inline constexpr std::int64_t kNow = 1'800'000'000;

// Answers every Folder kind with the one scratch folder, so events.json lands in the test's
// TempDir; emitted events are dropped.
class FolderApp : public AppHandle {
 public:
  explicit FolderApp(std::filesystem::path folder) : folder_(std::move(folder)) {}
  void emit(std::string_view, std::string) override {}
  Result<std::filesystem::path> folder(Folder) override { return folder_; }

 private:
  std::filesystem::path folder_;
};

// One RSS item for rss(); a zero time leaves out pubDate and an empty guid leaves out guid, giving
// undated or id-less items.
struct Item {
  std::string title;
  std::int64_t time = 0;  // 0: no date
  std::string guid;       // empty: none
};

// Formats a Unix time in UTC through gmtime_r with a fixed +0000 zone; in the C locale 0 gives
// "Thu, 01 Jan 1970 00:00:00 +0000".
inline std::string rfc2822(std::int64_t unix) {
  const std::time_t t = static_cast<std::time_t>(unix);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return buf;
}

// An empty list still yields a well-formed feed with one channel and no items.
inline std::string rss(const std::vector<Item>& items) {
  std::string out = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>c</title>";
  for (const Item& item : items) {
    out += "<item><title>" + item.title + "</title>";
    if (!item.guid.empty()) out += "<guid>" + item.guid + "</guid>";
    if (item.time > 0) out += "<pubDate>" + rfc2822(item.time) + "</pubDate>";
    out += "</item>";
  }
  return out + "</channel></rss>";
}

// Puts content at choices[0].message.content with role assistant; a non-200 status keeps the same
// body, so the status alone decides failure.
inline fakes::Reply chat_content(std::string_view content, int status = 200) {
  json::Value message = json::Value::object({{"content", std::string(content)}, {"role", "assistant"}});
  json::Value choice = json::Value::object({{"index", 0}, {"message", std::move(message)}});
  return fakes::Reply::json(status, json::Value::object({{"choices", json::Value::Array{std::move(choice)}}}).dump());
}

// "[{"i":0,"relevant":true,...},...]" with every headline relevant and one ticker each.
inline std::string all_relevant(std::size_t n, std::string_view ticker = "CL") {
  // For n = 2 this gives [{"i":0,...,"tickers":["CL"],...},{"i":1,...}]; n = 0 gives [].
  std::string out = "[";
  for (std::size_t k = 0; k < n; ++k) {
    if (k > 0) out += ",";
    out += "{\"i\":" + std::to_string(k) + ",\"relevant\":true,\"tickers\":[\"" + std::string(ticker) +
           "\"],\"themes\":[],\"reason\":\"r\"}";
  }
  return out + "]";
}

// How many numbered lines the user message of a recorded chat request holds.
inline std::size_t user_lines(const fakes::ReceivedRequest& request) {
  const json::Value body = json::Value::parse(request.body).value();
  const std::string& user = body.find("messages")->as_array()[1].find("content")->as_string();
  // Message 1 is the user message; its lines are joined without a trailing newline, so "0. A\n1.
  // B" holds one newline and counts 2.
  return static_cast<std::size_t>(std::count(user.begin(), user.end(), '\n')) + 1;
}

struct PipelineFixture : ::testing::Test {
  PipelineFixture() {
    LlmProbeOptions probe;
    // The model probe is given only a port where nothing listens, so it finds no model there.
    probe.ports = {closed_port()};
    set_llm_probe_options(ctx, probe);
    config_set_llm(ctx, llm.url("/v1/chat/completions"), "test-model");
    EventsOptions options;
    options.news_search_base = feeds.base_url();
    // Each feed base becomes the server's base URL plus the host name, so every feed URL starts
    // with base_url(); feed_target strips that prefix.
    for (auto& [host, base] : options.feed_bases) base = feeds.base_url() + "/" + host;
    options.feed_timeout = std::chrono::seconds(5);
    options.weather_base = weather.base_url();
    options.weather_timeout = std::chrono::seconds(5);
    options.relevance_timeout = std::chrono::seconds(5);
    // Undated items and the one-day archive window are measured from this frozen clock.
    options.unix_now = [] { return kNow; };
    set_events_options(ctx, options);
    // By default no weather alerts, so tests that script nothing about weather still refresh.
    weather.on("GET", "/alerts/active", fakes::Reply::json(200, "{\"features\":[]}"));
  }

  // The target on the feed host of the named row of the feed table.
  std::string feed_target(std::string_view name) const {
    for (const FeedSource& feed : events_default_feeds(events_options(const_cast<Context&>(ctx)))) {
      // What remains after the loopback base is the path the feed server is keyed on.
      if (feed.name == name) return feed.url.substr(feeds.base_url().size());
    }
    // A missing name is a non-fatal failure with an empty target, so the test goes on and reports
    // it.
    ADD_FAILURE() << "no feed " << name;
    return {};
  }
  void serve_feed(std::string_view name, const std::vector<Item>& items, std::chrono::milliseconds delay = {}) {
    fakes::Reply reply = fakes::Reply::text(200, rss(items));
    // The delay sets the finish order between feeds.
    reply.delay = delay;
    feeds.serve(feed_target(name), reply);
  }

  std::vector<MarketEvent> archive() const {
    auto read = json_read_event_archive(read_file(dir.path() / "events.json"));
    // An unreadable archive is recorded as a failure and read as empty.
    EXPECT_TRUE(read) << read.error();
    return read ? *read : std::vector<MarketEvent>{};
  }
  void write_archive(const std::vector<MarketEvent>& events) const {
    write_file(dir.path() / "events.json", json_write_event_archive(events));
  }

  Answer load(std::string_view args = "{}") {
    // The FolderApp is passed so folder lookups reach the scratch folder; the wait is at most 60
    // s.
    return call_and_wait(router, "load_events", args, &app, std::chrono::seconds(60));
  }
  static std::vector<MarketEvent> events_of(const Answer& answer) {
    EXPECT_TRUE(answer.ok) << answer.text;
    auto read = json::read_json<std::vector<MarketEvent>>(answer.text);
    EXPECT_TRUE(read) << read.error();
    return read ? *read : std::vector<MarketEvent>{};
  }

  // Construction follows declaration order: dir exists before app takes its path, ctx before the
  // router registers on it.
  TempDir dir;
  FolderApp app{dir.path()};
  fakes::FeedServer feeds;
  fakes::HttpServer llm;
  fakes::HttpServer weather;
  TestEnv env;
  Context ctx{env.lookup()};
  CommandRouter router = [this] {
    CommandRouter r;
    register_events_commands(r, ctx);
    return r;
  }();
};

inline MarketEvent archived(std::string id, std::int64_t time, std::string title = {}) {
  MarketEvent e;
  e.id = std::move(id);
  e.time = time;
  e.quality = "minute";
  // An empty title becomes "archived <id>": archived("kept", t) gets "archived kept".
  e.title = title.empty() ? "archived " + e.id : std::move(title);
  e.category = "markets";
  e.source = "Archive";
  return e;
}

}  // namespace dk::test
