// Feed bodies to headlines without the network: the conversion table, fallback ids, and safe text.
#include <gtest/gtest.h>

#include <string>

#include "core/siphash.hpp"
#include "core/text.hpp"
#include "events/feed_events.hpp"
#include "expected_events.hpp"
#include "fixtures.hpp"

namespace dk {
namespace {

// Each expected id is the source, a dash, then the hash in lowercase hex. The piecewise check at
// the end of this test writes one 0xFF byte after the input bytes before finishing.
TEST(FallbackId, SipHash13WithZeroKeysOverTheTitleAndFF) {
  // A hash whose top nibble is set fills all 16 hex digits.
  EXPECT_EQ(events_fallback_id("CNBC", "abc"), "CNBC-ef09e0f4895a251d");
  // Fewer than 16 digits: no leading zeros.
  EXPECT_EQ(events_fallback_id("CNBC", "headline 111"), "CNBC-db087a1e5cf3f1");
  // With an empty source the id still starts with the dash, so the separator does not depend on
  // the source having text.
  EXPECT_EQ(events_fallback_id("", ""), "-30406ea523c53def");
  // Fed in pieces, the hash is the same as in one go (the tail crosses word boundaries).
  std::string bytes;
  // Twenty bytes split into writes of 3, 9 and 8 bytes. The first 8-byte word takes bytes from the
  // first two writes, the second word from the last two, and the 4 leftover bytes plus the 0xFF
  // byte form a 5-byte tail.
  for (int i = 0; i < 20; ++i) bytes += static_cast<char>(i);
  SipHasher13 pieces;
  pieces.write(std::string_view(bytes).substr(0, 3));
  pieces.write(std::string_view(bytes).substr(3, 9));
  pieces.write(std::string_view(bytes).substr(12));
  pieces.write_byte(0xFF);
  // The expected constant is the hash of the same 21 bytes fed in one go, so buffering across
  // writes must not change the result.
  EXPECT_EQ(pieces.finish(), 0x3061c685ec4848a2ULL);
}

TEST(WebAddress, OnlyLowerCaseHttpAndHttpsSchemes) {
  const struct {
    std::string_view url;
    bool ok;
  } cases[] = {{"http://a", true},  {"https://a", true},  {"HTTP://a", false}, {"Https://a", false},
               {"httpx://a", false}, {"http:/a", false},  {"ftp://a", false},  {"/relative", false},
               {"", false},          {"https:", false}};
  // Streaming the url makes a failing case name itself in the test output.
  for (const auto& c : cases) EXPECT_EQ(events_is_web_address(c.url), c.ok) << c.url;
}

// Each fixture file, converted with its own source, must equal the expected events listed for it.
// The file name tags any mismatch.
TEST(FeedConvert, FixturesGiveTheirHeadlines) {
  for (const test::FixtureCase& c : test::fixture_cases()) {
    const Result<std::vector<MarketEvent>> events = events_from_feed(test::fixture(c.file), c.source);
    // ASSERT rather than EXPECT, because dereferencing a failed Result on the next line would be
    // invalid.
    ASSERT_TRUE(events) << c.file << ": " << events.error();
    test::expect_same_events(*events, c.events, c.file);
  }
}

TEST(FeedParse, EntriesKeepEveryLinkInOrderAndBothTimes) {
  const Result<std::vector<FeedEntry>> atom = parse_feed(test::fixture("atom.xml"));
  ASSERT_TRUE(atom) << atom.error();
  ASSERT_EQ(atom->size(), 3u);
  // Both times are epoch seconds and are kept as separate fields rather than merged into one.
  EXPECT_EQ((*atom)[0].published, 1704666600);
  EXPECT_EQ((*atom)[0].updated, 1704700800);
  // parse_feed does not filter by scheme. An ftp enclosure and a relative path are both kept, in
  // document order.
  EXPECT_EQ((*atom)[1].links, (std::vector<std::string>{"ftp://atom.example.com/2.mp3", "http://atom.example.com/2"}));
  EXPECT_EQ((*atom)[1].published, std::nullopt);
  EXPECT_EQ((*atom)[2].id, "");  // white space only: no id of its own
  EXPECT_EQ((*atom)[2].links, (std::vector<std::string>{"/relative/3"}));

  const Result<std::vector<FeedEntry>> rss = parse_feed(test::fixture("rss20.xml"));
  ASSERT_TRUE(rss) << rss.error();
  ASSERT_EQ(rss->size(), 5u);  // the entry without a title is still an entry here
  // A missing title is nullopt, which is distinct from an empty string.
  EXPECT_EQ((*rss)[2].title, std::nullopt);
  EXPECT_EQ((*rss)[3].links, (std::vector<std::string>{"ftp://files.example.com/a/4", "https://news.example.com/a/4"}));
  EXPECT_EQ((*rss)[4].id, "");
}

// A description made only of multi-byte Unicode spaces, a newline and a tab counts as no summary.
// Text that is kept is not trimmed: a title of one space and a summary with a leading space pass
// through unchanged.
TEST(FeedConvert, SummaryOfUnicodeWhiteSpaceOnlyIsNone) {
  const FeedSource source{"", "S", "markets"};
  const std::string body =
      "<rss><channel><item><title>T</title><description>\xC2\xA0\xE2\x80\x83\n\t</description></item>"
      "<item><title> </title><description> x</description></item></channel></rss>";
  const Result<std::vector<MarketEvent>> events = events_from_feed(body, source);
  ASSERT_TRUE(events) << events.error();
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ((*events)[0].summary, std::nullopt);
  EXPECT_EQ((*events)[1].title, " ");  // a title of spaces still gives a headline
  EXPECT_EQ((*events)[1].summary, " x");
}

// Only a prefix of each error is pinned. Cases whose expected text ends at "read: " leave the
// parser's own message free.
TEST(FeedConvert, BodiesThatAreNoFeedFailWithTheParsersText) {
  const FeedSource source{"", "S", "markets"};
  const struct {
    std::string body;
    std::string_view error;
  } cases[] = {
      {"", "feed could not be read: the body is empty"},
      {"  \n", "feed could not be read: the body is empty"},
      {"<html><body>Not Found</body></html>",
       "feed could not be read: the document is not RSS or Atom (root element <html>)"},
      {"{\"title\": \"x\"}", "feed could not be read: a JSON document without items"},
      {"{\"items\": 3}", "feed could not be read: a JSON document without items"},
      {"just text", "feed could not be read: "},
      {"<rss><channel><item><title>cut", "feed could not be read: "},
      {"{\"items\": [", "feed could not be read: invalid JSON Feed: "},
  };
  for (const auto& c : cases) {
    const Result<std::vector<MarketEvent>> events = events_from_feed(c.body, source);
    ASSERT_FALSE(events) << c.body;
    // rfind(prefix, 0) == 0 is a starts-with check. It searches only at position 0.
    EXPECT_EQ(std::string(events.error()).rfind(c.error, 0), 0u) << c.body << " -> " << events.error();
  }
}

TEST(FeedConvert, Utf16FeedsAreReadByTheirByteOrderMark) {
  // The &#xD800; reference names a lone surrogate, which has no valid UTF-8 form.
  const std::string xml = "<rss><channel><item><title>Caf\xC3\xA9 &#xD800;</title></item></channel></rss>";
  // UTF-16LE by hand: every character here is below U+0100.
  std::string body = "\xFF\xFE";
  for (std::size_t i = 0; i < xml.size(); ++i) {
    // The one two-byte UTF-8 sequence becomes the single code unit E9 00. ++i skips its second
    // byte so it is not copied as well.
    if (xml.compare(i, 2, "\xC3\xA9") == 0) {
      body += "\xE9";
      body += '\0';
      ++i;
      continue;
    }
    body += xml[i];
    body += '\0';
  }
  const Result<std::vector<MarketEvent>> events = events_from_feed(body, FeedSource{"", "S", "markets"});
  ASSERT_TRUE(events) << events.error();
  ASSERT_EQ(events->size(), 1u);
  // Only the prefix is checked, because how the surrogate reference is replaced is left open.
  // Validity is the only requirement on the rest.
  EXPECT_EQ((*events)[0].title.rfind("Caf\xC3\xA9 ", 0), 0u) << (*events)[0].title;
  EXPECT_TRUE(is_valid_utf8((*events)[0].title));  // the reference to a lone surrogate does not survive as such

  // The same reference in a UTF-8 body must not disturb the text after it: "b" and the decimal
  // reference that follows still convert.
  const auto referenced = events_from_feed("<rss><channel><item><title>a&#xD800;b&#233;</title></item></channel></rss>",
                                           FeedSource{"", "S", "markets"});
  ASSERT_TRUE(referenced) << referenced.error();
  EXPECT_TRUE(is_valid_utf8(referenced->at(0).title));
  EXPECT_TRUE(referenced->at(0).title.ends_with("b\xC3\xA9")) << referenced->at(0).title;
}

// Stray bytes in JSON strings are repaired rather than rejected. The byte between x and y becomes
// the three-byte replacement sequence EF BF BD.
TEST(FeedConvert, InvalidUtf8InJsonFeedIsRepaired) {
  const FeedSource source{"", "S", "markets"};
  const std::string body = "{\"items\":[{\"id\":\"a\xFE\",\"title\":\"x\xFFy\",\"summary\":\"\xC0\xAF\"}]}";
  const Result<std::vector<MarketEvent>> events = events_from_feed(body, source);
  ASSERT_TRUE(events) << events.error();
  ASSERT_EQ(events->size(), 1u);
  EXPECT_EQ((*events)[0].title, "x\xEF\xBF\xBDy");
  EXPECT_TRUE(is_valid_utf8((*events)[0].id));
  ASSERT_TRUE((*events)[0].summary);
  EXPECT_TRUE(is_valid_utf8(*(*events)[0].summary));
  // An escaped lone surrogate names no character: the JSON reader refuses the document.
  const Result<std::vector<MarketEvent>> lone = events_from_feed("{\"items\":[{\"title\":\"\\ud800\"}]}", source);
  ASSERT_FALSE(lone);
  EXPECT_EQ(std::string(lone.error()).rfind("feed could not be read: invalid JSON Feed: ", 0), 0u) << lone.error();
}

}  // namespace
}  // namespace dk
