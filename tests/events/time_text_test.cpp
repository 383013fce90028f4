// The strict RFC 3339 reader and the RFC 822/2822 reader of feed dates.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/time_text.hpp"
#include "events/feed_parser.hpp"

namespace dk {
namespace {

// Each case pairs a text with the Unix seconds it must read as, or with nullopt when the reader
// must reject it.
struct DateCase {
  std::string_view text;
  std::optional<std::int64_t> seconds;
};

// A worked case: 17:30 at -05:00 is 22:30 UTC on Jan 7, which is 1704672000 minus 5400 =
// 1704666600. A fraction is truncated rather than rounded, so 23:59:59.5Z still gives -1. Anything
// short of a full date, time, seconds and offset, a lone '.', an offset without its colon,
// out-of-range fields or any surrounding or foreign byte makes the whole text fail.
TEST(Rfc3339, ReadsTheWholeTextOrNothing) {
  const DateCase cases[] = {
      {"2024-01-07T17:30:00-05:00", 1704666600},
      {"2024-01-08T08:00:00+00:00", 1704700800},
      {"2024-01-08t08:00:00z", 1704700800},
      {"2024-01-08 08:00:00Z", 1704700800},
      {"2024-01-08T08:00:00.999999999Z", 1704700800},  // the fraction is dropped
      {"2024-01-05T10:15:30+01:00", 1704446130},
      {"2000-02-29T12:00:00Z", 951825600},
      {"1969-12-31T23:59:59Z", -1},
      {"1969-12-31T23:59:59.5Z", -1},
      {"2024-01-08", std::nullopt},                 // a date without a time
      {"", std::nullopt},
      {"2024-01-08T08:00:00", std::nullopt},        // no offset
      {"2024-01-08T08:00Z", std::nullopt},          // no seconds
      {"2024-01-08T08:00:00.Z", std::nullopt},      // an empty fraction
      {"2024-01-08T08:00:00Z ", std::nullopt},      // trailing text
      {" 2024-01-08T08:00:00Z", std::nullopt},
      {"2024-01-08_08:00:00Z", std::nullopt},
      {"2024-01-08T08:00:00+0000", std::nullopt},   // the offset needs its colon
      {"2024-01-08T08:00:00+24:00", std::nullopt},
      {"2023-02-29T00:00:00Z", std::nullopt},       // no such day
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-01-01T24:00:00Z", std::nullopt},
      {"2024-01-01T00:60:00Z", std::nullopt},
      {"+024-01-01T00:00:00Z", std::nullopt},
      {"2024-01-01T00:00:00\xC3\xA9", std::nullopt},
  };
  // The text is streamed after a failure so the failing case can be found.
  for (const DateCase& c : cases) EXPECT_EQ(rfc3339_unix_seconds(c.text), c.seconds) << c.text;
}

// EST 08:30, CST 07:30 and PST 05:30 are all 13:30 UTC, so these cases share 1704375000. A single
// military letter reads as a zero offset, while J, unknown names and a two-digit offset are
// rejected. A two-digit year maps 00-49 to 20xx and 50-99 to 19xx, so 50 gives 1950 and a negative
// value. A trailing parenthesised comment is accepted, but other trailing words are not.
TEST(Rfc2822, ReadsFeedDatesWithEveryZoneForm) {
  const DateCase cases[] = {
      {"Tue, 02 Jan 2024 15:04:05 GMT", 1704207845},
      {"Tue, 02 Jan 2024 15:04:05 +0000", 1704207845},
      {"Tue, 2 Jan 2024 15:04:05 UT", 1704207845},
      {"02 Jan 2024 15:04:05 Z", 1704207845},          // no day name
      {"Tue, 02 Jan 2024 15:04:05 z", 1704207845},
      {"tue, 02 jan 2024 15:04:05 gmt", 1704207845},   // names ignore case
      {"Wed, 03 Jan 2024 09:00:00 -0500", 1704290400},
      {"Thu, 04 Jan 2024 08:30:00 EST", 1704375000},
      {"Thu, 04 Jan 2024 09:30:00 EDT", 1704375000},
      {"Thu, 04 Jan 2024 07:30:00 CST", 1704375000},
      {"Thu, 04 Jan 2024 05:30:00 PST", 1704375000},
      {"Thu, 04 Jan 2024 06:30:00 PDT", 1704375000},
      {"Thu, 04 Jan 2024 13:30:00 A", 1704375000},     // military letters carry no offset
      {"Thu, 04 Jan 2024 13:30 GMT", 1704375000},      // seconds are optional
      {"Thu, 04 Jan 24 13:30:00 GMT", 1704375000},     // two-digit years: 2000-2049
      {"Thu, 01 Jun 50 00:00:00 GMT", -618105600},     // ... and 1950-1999
      {"Thu, 04 Jan 2024 13:30:00 GMT (Greenwich)", 1704375000},
      {"Thu, 04 January 2024 13:30:00 GMT", 1704375000},
      {"Thu, 04 Jan 2024 13:30:00", 1704375000},       // no zone: UTC
      {"Thu, 04 Jan 2024 13:30:00 J", std::nullopt},
      {"Thu, 04 Jan 2024 13:30:00 XYZ", std::nullopt},
      {"Thu, 04 Foo 2024 13:30:00 GMT", std::nullopt},
      {"Thu, 30 Feb 2024 13:30:00 GMT", std::nullopt},
      {"Thu, 04 Jan 2024 25:30:00 GMT", std::nullopt},
      {"Thu, 04 Jan 2024 13:30:00 +05", std::nullopt},
      {"Thu, 04 Jan 2024 13:30:00 GMT trailing", std::nullopt},
      {"Thu 04 Jan 2024 13:30:00 GMT", std::nullopt},  // a day name needs its comma
      {"", std::nullopt},
  };
  for (const DateCase& c : cases) EXPECT_EQ(rfc2822_unix_seconds(c.text), c.seconds) << c.text;
}

// Leading and trailing white space, newlines and tabs included, is trimmed before either format is
// tried. A text that matches neither format gives nullopt.
TEST(FeedDate, TakesEitherFormAroundWhiteSpace) {
  EXPECT_EQ(feed_date_seconds("\n  Tue, 02 Jan 2024 15:04:05 GMT  \n"), 1704207845);
  EXPECT_EQ(feed_date_seconds(" 2024-01-08T08:00:00Z\t"), 1704700800);
  EXPECT_EQ(feed_date_seconds("yesterday"), std::nullopt);
  EXPECT_EQ(feed_date_seconds("\xFF"), std::nullopt);
}

}  // namespace
}  // namespace dk
