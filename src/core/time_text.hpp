#pragma once
// Date-time texts from peers as Unix seconds: the strict RFC 3339 form (calendars, feeds, vendor replies) and the
// RFC 822/2822 form of mail and RSS dates, obsolete zone names included.
#include <cstdint>
#include <optional>
#include <string_view>

namespace dk {

// "YYYY-MM-DD" then "T", "t" or one blank, then "hh:mm:ss" with an optional fraction, then "Z", "z" or "+hh:mm" /
// "-hh:mm"; the whole text must be that. The instant in Unix seconds with the fraction dropped; none otherwise.
std::optional<std::int64_t> rfc3339_unix_seconds(std::string_view text);

// "[Www,] D Mon YYYY hh:mm[:ss] zone" with a numeric zone, UT, GMT, Z, the North American names (EST ... PDT) or a
// military letter (read as +0000, as RFC 2822 advises). Two-digit years are 1950-2049; names ignore case; a
// missing zone reads as UTC. None for anything else or a date that does not exist.
std::optional<std::int64_t> rfc2822_unix_seconds(std::string_view text);

// Days from 1970-01-01 to the given civil date (proleptic Gregorian); month 1-12.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

}  // namespace dk
