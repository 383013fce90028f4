/*
 * Builds the headlines each feed fixture file is expected to yield and compares parsed results
 * against them. headline fills a MarketEvent with the fixed "minute" quality and takes category
 * and name from the FeedSource. fixture_cases pairs each fixture file name with its source and
 * expected list. expect_same_events then checks a parsed list against one of those lists, size
 * first and then entry by entry.
 */
#pragma once
// What each hand-made fixture must give as headlines, field by field.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "events/feed_events.hpp"
#include "records/news.hpp"

namespace dk::test {

// Tags, instrument and reason stay at their defaults, so every expected headline carries none of
// them.
inline MarketEvent headline(std::string id, std::int64_t time, std::string title, const FeedSource& source,
                            std::optional<std::string> url, std::optional<std::string> summary) {
  MarketEvent e;
  e.id = std::move(id);
  e.time = time;
  e.quality = "minute";
  e.title = std::move(title);
  e.category = source.category;
  e.source = source.name;
  e.url = std::move(url);
  e.summary = std::move(summary);
  return e;
}

struct FixtureCase {
  std::string file;
  FeedSource source;
  std::vector<MarketEvent> events;
};

// Where a fixture item gives no id, events_fallback_id of source name and title is expected;
// undated items expect time 0, and titles and summaries keep their text as given, markup words and
// leading spaces included.
inline std::vector<FixtureCase> fixture_cases() {
  std::vector<FixtureCase> cases;
  {
    const FeedSource s{"", "CNBC", "markets"};
    cases.push_back({"rss20.xml", s,
                     {headline("story-1", 1704207845, "Fed holds rates steady", s, "https://news.example.com/a/1",
                               "The central bank kept its target range."),
                      headline("https://news.example.com/a/2", 1704290400, "Oil & gas <b>rally</b>", s,
                               "https://news.example.com/a/2", std::nullopt),
                      headline(events_fallback_id("CNBC", "Copper & zinc slide"), 1704375000, "Copper & zinc slide", s,
                               "https://news.example.com/a/4", "  Leading spaces stay."),
                      headline(events_fallback_id("CNBC", "Untimed story"), 0, "Untimed story", s, std::nullopt,
                               std::nullopt)}});
  }
  {
    const FeedSource s{"", "DW News", "geopolitics"};
    cases.push_back({"rss10.xml", s,
                     {headline("https://dw.example.com/a-1", 1704446130, "Ceasefire talks resume", s,
                               "https://dw.example.com/a-1", "Negotiators met again."),
                      headline("https://dw.example.com/a-2", 1704499200, "Grain exports rise", s,
                               "https://dw.example.com/a-2", std::nullopt)}});
  }
  {
    const FeedSource s{"", "Old", "markets"};
    // No ids: both get the same fallback id, 14 hex digits for this title.
    cases.push_back({"rss091.xml", s,
                     {headline("Old-c0ec90fb84f023", 0, "Gold price climbs", s, "http://old.example.com/gold",
                               "Bullion gained."),
                      headline("Old-c0ec90fb84f023", 0, "Gold price climbs", s, "http://old.example.com/gold-again",
                               std::nullopt)}});
  }
  {
    const FeedSource s{"", "Atom", "macro"};
    cases.push_back({"atom.xml", s,
                     {headline("urn:uuid:entry-1", 1704666600, "Both times given", s, "https://atom.example.com/1",
                               "First summary"),
                      headline("urn:uuid:entry-2", 1704700800, "Only <i>updated</i>", s, "http://atom.example.com/2",
                               std::nullopt),
                      headline(events_fallback_id("Atom", "No times at all"), 0, "No times at all", s, std::nullopt,
                               std::nullopt)}});
  }
  {
    // The item with a numeric id is expected to carry it as the text "4".
    const FeedSource s{"", "JSON", "crypto"};
    cases.push_back({"jsonfeed.json", s,
                     {headline("j-1", 1704700800, "Bitcoin tops record", s, "https://json.example.com/1",
                               "Crypto rally"),
                      headline(events_fallback_id("JSON", "Stablecoin rules"), 1704787200, "Stablecoin rules", s,
                               "https://json.example.com/ext/2", std::nullopt),
                      headline("4", 0, "Numeric id", s, std::nullopt, std::nullopt)}});
  }
  return cases;
}

// Comparing the JSON text of each pair checks every field at once and the message names the
// failing index; asserting the sizes first keeps the loop from indexing past the shorter list.
inline void expect_same_events(const std::vector<MarketEvent>& got, const std::vector<MarketEvent>& want,
                               const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(json::to_json(got[i]), json::to_json(want[i])) << what << " entry " << i;
  }
}

}  // namespace dk::test
