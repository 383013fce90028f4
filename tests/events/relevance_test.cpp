// The relevance step: tag vetting, term matching and the keyword fallback as tables, and one batch against a
// scripted chat-completions fake (reply shapes, the availability flag's log lines, the key rule).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "events/feed_fetch.hpp"
#include "events/relevance.hpp"
#include "pipeline_support.hpp"
#include "runtime/runtime.hpp"

namespace dk::test {
namespace {

using namespace std::chrono_literals;

// Id "id-" plus the title, time kNow, built on archived() and given the tags.
MarketEvent headline(std::string title, std::vector<std::string> tags = {}) {
  std::string id = "id-" + title;
  MarketEvent e = archived(std::move(id), kNow, std::move(title));
  e.tags = std::move(tags);
  return e;
}

TEST(RelevanceRules, VettingKeepsThemesTickersAndMappedWordsAndRejectsTheRest) {
  struct Case {
    Verdict verdict;
    std::vector<std::string> vetted;
    std::vector<std::string> rejected;
  };
  // "nvda" is upper-cased as a ticker and "Semiconductors" lower-cased as a theme; "none" and a
  // blank are dropped without being reported; "crude oil" is rejected.
  Verdict mixed;
  mixed.tickers = {"nvda", "Semiconductors", "none", "  ", "crude oil"};
  // Mapped words become themes ("the fed" to fed-policy, "CPI" to inflation); "6E", "TheFed" and
  // "BRK.B" are kept upper-cased; "ES=F" and "12345" are rejected.
  Verdict words;
  words.tickers = {"the fed", "CPI", "6E", "ES=F", "TheFed", "BRK.B", "12345"};
  // Ten tickers: only the first seven are kept, and the rest are dropped without being reported.
  Verdict many;
  many.tickers = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"};
  // Themes, tags and the instrument merge: "china" appears once, "NONE" is dropped, and the
  // instrument comes last, upper-cased.
  Verdict spread;
  spread.themes = {"China"};
  spread.tags = {"china", "NONE"};
  spread.instrument = "aapl";
  const std::vector<Case> cases = {
      {mixed, {"NVDA", "semiconductors"}, {"crude oil"}},
      {words, {"fed-policy", "inflation", "6E", "THEFED", "BRK.B"}, {"ES=F", "12345"}},
      {many, {"A", "B", "C", "D", "E", "F", "G"}, {}},
      {spread, {"china", "AAPL"}, {}},
  };
  for (const Case& c : cases) {
    const auto [vetted, rejected] = relevance_vet_tags(c.verdict);
    EXPECT_EQ(vetted, c.vetted);
    EXPECT_EQ(rejected, c.rejected);
  }
}

TEST(RelevanceRules, TermsMatchOnlyBetweenNonAlphanumericBytes) {
  // "turmoil and oil" matches although its first hit, inside turmoil, does not, so a failed hit
  // does not end the search.
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"oil prices jump", "oil", true},  {"(oil)", "oil", true},        {"turmoil", "oil", false},
      {"oilfield", "oil", false},        {"turmoil and oil", "oil", true}, {"s&p 5000", "s&p 500", true},
      {"the fed", "fed", true},          {"fedex", "fed", false},         {"", "oil", false},
  };
  for (const auto& [text, term, expected] : cases) EXPECT_EQ(events_contains_term(text, term), expected) << text;
}

TEST(RelevanceRules, FallbackKeepsTaggedHeadlinesAndKeywordHits) {
  // The first two are kept on keywords alone with no instrument; tagged ones get an instrument
  // from their tags: a ticker (NVDA) ahead of a theme, and the theme when there is no ticker.
  const std::vector<std::pair<MarketEvent, std::optional<std::string>>> kept = {
      {headline("Oil tanker seized near Hormuz"), std::nullopt},
      {headline("Tanker seized in the strait"), std::nullopt},
      {headline("Local fair opens", {"geopolitics", "geo:ir"}), "geopolitics"},
      {headline("Chip story", {"semiconductors", "geo:tw", "NVDA"}), "NVDA"},
  };
  std::vector<MarketEvent> batch;
  for (const auto& [event, _] : kept) batch.push_back(event);
  // Neither has a tag or a keyword; "Turmoil" holds oil only inside a word.
  batch.push_back(headline("Gold edges up"));
  batch.push_back(headline("Turmoil in parliament"));
  const std::vector<MarketEvent> out = relevance_keyword_fallback(batch);
  ASSERT_EQ(out.size(), kept.size());
  for (std::size_t k = 0; k < out.size(); ++k) {
    EXPECT_EQ(out[k].title, kept[k].first.title);
    EXPECT_EQ(out[k].instrument, kept[k].second);
    // The fallback leaves tags as they were.
    EXPECT_EQ(out[k].tags, kept[k].first.tags);
  }
}

TEST(RelevanceRules, ThePromptIsNineLinesWithTheThemesInItsSlot) {
  const std::string prompt = relevance_system_prompt();
  // Eight newlines and no trailing one make nine lines.
  EXPECT_EQ(std::count(prompt.begin(), prompt.end(), '\n'), 8);
  EXPECT_NE(prompt.back(), '\n');
  EXPECT_NE(prompt.find("chosen ONLY from this list: macro, fed-policy, inflation, "), std::string::npos);
  EXPECT_NE(prompt.find("china, earnings\n\nThemes carry"), std::string::npos);
  // Numbered from 0, joined by newlines with none at the end.
  EXPECT_EQ(relevance_numbered_lines({headline("A"), headline("B"), headline("C")}), "0. A\n1. B\n2. C");
}

struct RelevanceCall : PipelineFixture {
  // A fresh client is built from the current options on each call, so a timeout set with
  // set_events_options applies to the next judge; block_on waits for the result.
  std::vector<MarketEvent> judge(std::vector<MarketEvent> batch) {
    auto client = events_http_client(events_options(ctx));
    return block_on(relevance_judge_batch(ctx, *client, std::move(batch)));
  }
  // Sets the chat route's reply for the following judge calls.
  void script(fakes::Reply reply) { llm.on("POST", "/v1/chat/completions", std::move(reply)); }
};

TEST_F(RelevanceCall, ReplyShapesEitherLineUpOrFallBack) {
  // The batch: a tagged headline, a keyword headline and one with neither.
  const std::vector<MarketEvent> batch = {headline("Rates story", {"china", "NVDA"}), headline("Crude slides"),
                                          headline("Cat show")};
  // What the keyword fallback keeps from this batch: the tagged headline and the crude one.
  const std::vector<std::string> fallback = {"Rates story", "Crude slides"};
  // Out of order, yet matched by i: headline 1 is dropped and the untagged Cat show is kept
  // because the model kept it.
  const std::string aligned =
      "[{\"i\":0,\"relevant\":true,\"tickers\":[\"NVDA\",\"AMD\"]},{\"i\":2,\"relevant\":true},"
      "{\"i\":1,\"relevant\":false}]";
  fakes::Reply null_content = fakes::Reply::json(200, "{\"choices\":[{\"message\":{\"content\":null}}]}");
  fakes::Reply stall;
  stall.hang = true;
  struct Case {
    std::string name;
    fakes::Reply reply;
    std::vector<std::string> kept;
  };
  // Every case but aligned and prose falls back: one-based indices put 3 out of range, and a
  // verdict missing its relevant flag is enough to reject the whole reply.
  const std::vector<Case> cases = {
      {"aligned", chat_content(aligned), {"Rates story", "Cat show"}},
      {"prose", chat_content("Sure. " + aligned + " Done."), {"Rates story", "Cat show"}},
      {"one-based", chat_content("[{\"i\":1,\"relevant\":true},{\"i\":2,\"relevant\":true},{\"i\":3,\"relevant\":true}]"), fallback},
      {"content null", null_content, fallback},
      {"no choices", fakes::Reply::json(200, "{\"id\":\"x\"}"), fallback},
      {"empty array", chat_content("[]"), fallback},
      {"no relevant", chat_content("[{\"i\":0},{\"i\":1,\"relevant\":true},{\"i\":2,\"relevant\":true}]"), fallback},
      {"not json", fakes::Reply::text(200, "<html>"), fallback},
      {"500", chat_content(aligned, 500), fallback},
      {"stall", stall, fallback},
  };
  EventsOptions options = events_options(ctx);
  // Short timeout so the stalled case ends quickly.
  options.relevance_timeout = 300ms;
  set_events_options(ctx, options);
  for (const Case& c : cases) {
    script(c.reply);
    std::vector<std::string> got;
    const std::vector<MarketEvent> out = judge(batch);
    for (const MarketEvent& e : out) got.push_back(e.title);
    EXPECT_EQ(got, c.kept) << c.name;
    if (c.name == "aligned") {
      // NVDA, already a tag, is not repeated and AMD is appended; NVDA becomes the instrument.
      EXPECT_EQ(out[0].tags, (std::vector<std::string>{"china", "NVDA", "AMD"}));
      EXPECT_EQ(out[0].instrument, "NVDA");
    }
  }
}

TEST_F(RelevanceCall, TheFlagLogsOncePerChange) {
  const std::vector<MarketEvent> batch = {headline("Crude slides")};
  const std::string down = "relevance: LLM unavailable (";
  const std::string up = "relevance: local AI back on; scoring with the model again";
  log::Capture capture;
  // Two failures in a row log the unavailable line once; the two successes below log the back-on
  // line once.
  script(fakes::Reply::text(500, "x"));
  judge(batch);
  judge(batch);
  script(chat_content(all_relevant(1)));
  judge(batch);
  judge(batch);
  // Turning AI off logs unavailable again, with that reason, making two.
  config_set_ai_enabled(ctx, false);
  judge(batch);
  const std::string log = capture.text();
  auto count = [&](const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(down), 2u) << log;
  EXPECT_EQ(count(up), 1u) << log;
  EXPECT_NE(log.find("relevance: LLM unavailable (local AI is off); keyword fallback until AI is back on"),
            std::string::npos);
}

TEST_F(RelevanceCall, MisalignedRejectedAndUntaggedVerdictsAreWarned) {
  const std::vector<MarketEvent> batch = {headline("A oil"), headline("B")};
  log::Capture capture;
  // Both tickers of headline 0 are rejected and headline 1 has none, so both relevant headlines
  // end without tags.
  script(chat_content("[{\"i\":0,\"relevant\":true,\"tickers\":[\"crude oil\",\"ES=F\"]},{\"i\":1,\"relevant\":true}]"));
  judge(batch);
  // One verdict for two headlines is misaligned, so the extractor's tags are kept.
  script(chat_content("[{\"i\":0,\"relevant\":true}]"));
  judge(batch);
  const std::string log = capture.text();
  EXPECT_NE(log.find("relevance: rejected 2 tag(s) outside the vocabulary: crude oil, ES=F"), std::string::npos) << log;
  EXPECT_NE(log.find("relevance: 2 headlines judged relevant but NONE carried tags \u2014 the model"), std::string::npos)
      << log;
  EXPECT_NE(log.find("relevance: 1 verdicts for 2 headlines with misaligned indices; keeping the extractor's tags "
                     "for this batch. Try a smaller chunk or a bigger model."),
            std::string::npos)
      << log;
}

TEST_F(RelevanceCall, TheKeyGoesToLoopbackWithoutFollowingRedirects) {
  // With a key configured, the chat route answers with a redirect to another path on the same
  // server.
  config_set_key_slot(ctx, DataKey::Llm, std::string("sk-secret"));
  llm.on("POST", "/v1/chat/completions", fakes::Reply::redirect(307, llm.url("/elsewhere")));
  llm.on("POST", "/elsewhere", chat_content(all_relevant(1)));
  judge({headline("Crude slides")});
  const auto seen = llm.requests();
  // One request only: the redirect was not followed, so /elsewhere never saw the key.
  ASSERT_EQ(seen.size(), 1u);
  // The key goes as a Bearer header to the loopback chat URL.
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer sk-secret");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
}

}  // namespace
}  // namespace dk::test
