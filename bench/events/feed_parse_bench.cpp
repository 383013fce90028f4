// Parsing a 2 MB RSS 2.0 feed into headlines, against pugixml only loading the same bytes (the floor any
// conversion on top of it starts from). Goal: 2x the baseline's time or less.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <pugixml.hpp>
#include <string>

#include "events/feed_events.hpp"
#include "ratio_main.hpp"

namespace {

// About 2 MB of items shaped like a news outlet's feed, made up in the same way every run.
const std::string& feed_body() {
  // The body is built once, on the first call, by a static lambda, so every iteration of both
  // benchmarks reads the same bytes and building it is never timed.
  static const std::string body = [] {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" "
        "xmlns:atom=\"http://www.w3.org/2005/Atom\">\n<channel>\n<title>Bench desk</title>\n"
        "<link>https://bench.example.com/</link>\n<description>Generated</description>\n";
    // Items are appended until the text reaches 2,000,000 bytes, so the last item can carry it a
    // little past that; the counter i varies each item's company, percentage, link, guid and date.
    for (int i = 0; out.size() < 2'000'000; ++i) {
      // Every title holds an escaped ampersand and every description holds HTML inside CDATA, and
      // every third item names a company with a non-ASCII UTF-8 letter, so the parse meets
      // entities, CDATA and multibyte text; weekday and day alternate with i's parity.
      out += fmt::format(
          "<item>\n  <title>{} shares move {}% as traders weigh rate cut odds &amp; oil supply, item {}</title>\n"
          "  <link>https://bench.example.com/markets/story-{}</link>\n"
          "  <guid isPermaLink=\"false\">bench-{}</guid>\n"
          "  <description><![CDATA[<p>Markets were mixed on {} as investors weighed comments from central bank "
          "officials, crude inventories and the latest earnings reports from large technology companies.</p>]]>"
          "</description>\n  <pubDate>{}, {:02} Jan 2024 {:02}:{:02}:00 GMT</pubDate>\n</item>\n",
          i % 3 == 0 ? "Nvidia" : i % 3 == 1 ? "Exxon" : "Caf\xC3\xA9 Holdings", i % 17, i, i, i,
          i % 2 == 0 ? "Tuesday" : "Wednesday", i % 2 == 0 ? "Tue" : "Wed", 2 + i % 2, i % 24, i % 60);
    }
    // The closing tags after the last item keep the document well formed for both parsers.
    out += "</channel>\n</rss>\n";
    return out;
  }();
  return body;
}

void BM_FeedParse_Ours(benchmark::State& state) {
  const std::string& body = feed_body();
  const dk::FeedSource source{"https://bench.example.com/rss", "Bench", "markets"};
  std::size_t events = 0;
  for (auto _ : state) {
    auto parsed = dk::events_from_feed(body, source);
    if (!parsed) state.SkipWithError("the bench feed did not parse");
    events = parsed->size();
    benchmark::DoNotOptimize(parsed);
  }
  // The counter holds the last iteration's event count, so a drop in headlines found shows up
  // beside the time.
  state.counters["events"] = static_cast<double>(events);
  // Both benchmarks report the same bytes per iteration, so their rates compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void BM_FeedParse_Pugixml(benchmark::State& state) {
  const std::string& body = feed_body();
  for (auto _ : state) {
    // A fresh document each iteration puts pugixml's own tree allocation inside the timing;
    // nothing is read back out of it.
    pugi::xml_document doc;
    const auto result = doc.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!result) state.SkipWithError("pugixml refused the bench feed");
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

// The two names share the "feed_parse_2mb" group, so the ratio table pairs "ours" with the pugixml
// load.
BENCHMARK(BM_FeedParse_Ours)->Name("feed_parse_2mb/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FeedParse_Pugixml)->Name("feed_parse_2mb/pugixml_load")->Unit(benchmark::kMillisecond);

}  // namespace

DK_BENCH_MAIN()
